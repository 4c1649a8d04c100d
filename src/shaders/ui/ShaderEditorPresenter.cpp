/*
 * Keeps at most one editor window per library slot, each with its own preview session, in three
 * slot-keyed maps inside a shared State. open either raises the slot's visible window or builds a
 * new window, session and view, then centres and shows the window and records all three along with
 * an observer of its willClose signal. That observer posts forgetEditor to the main executor, so
 * cleanup never runs inside the close event. The observer holds only a weak reference to State,
 * which the destructor releases first, so tasks that run late find nothing.
 */
#include "shaders/ui/ShaderEditorPresenter.h"

#include "control/AppState.h"
#include "platform/ui/BringToFront.h"
#include "shaders/editor/NewShaderTemplate.h"
#include "shaders/preview/ShaderPreviewSession.h"
#include "shaders/ui/ShaderEditorWindow.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>

namespace kel::shaders {

ShaderEditorPresenter::ShaderEditorPresenter(Dependencies dependencies)
    : m_dependencies(std::move(dependencies))
{
}

ShaderEditorPresenter::~ShaderEditorPresenter()
{
    // Each close stops its session through the view; the posted cleanup
    // tasks then find no state and do nothing.
    auto state = std::move(m_state);
    // Disconnecting first means the closes below post no cleanup tasks.
    for (auto& [slot, connection] : state->closeObservers)
        QObject::disconnect(connection);
    for (auto& [slot, window] : state->windows) {
        if (window) {
            window->close();
            delete window.data();
        }
    }
    for (auto& [slot, session] : state->previews)
        session->stop();
}

QString ShaderEditorPresenter::windowTitle(int slot)
{
    // Slot 3, for example, gives "GL Shader — Slot 3".
    return QStringLiteral("GL Shader \u2014 Slot %1").arg(slot);
}

void ShaderEditorPresenter::open(int slot)
{
    if (const auto it = m_state->windows.find(slot); it != m_state->windows.end()) {
        ShaderEditorWindow* window = it->second;
        if (window && window->isVisible()) {
            bringToFront(*window);
            return;
        }
        // Closed, its cleanup not run yet: its session is stopped, so it
        // must not come back; the slot gets a new editor.
        forgetEditor(slot);
    }

    auto* window = new ShaderEditorWindow();
    window->resize(kWindowWidth, kWindowHeight);
    window->setWindowTitle(windowTitle(slot));

    auto session = ShaderPreviewSession::create(m_dependencies.appState, m_dependencies.mainExecutor,
                                                m_dependencies.sourceOptions);
    const auto text = m_dependencies.appState->shaderSourceText(slot);
    // Without stored text for the slot, the editor starts from the new-shader template.
    const QString initialText = QString::fromStdString(text ? *text : std::string(kNewShaderTemplate));
    QPointer<ShaderEditorWindow> weakWindow(window);
    // The close callback holds only a weak pointer, so pressing Close after the window is gone
    // does nothing.
    auto* view = new ShaderEditorView(
        slot, *m_dependencies.appState, session,
        [weakWindow] {
            if (weakWindow)
                weakWindow->close();
        },
        initialText, {m_dependencies.mainExecutor, m_dependencies.chooseShaderFile});
    // A file too large to read opens as the template, saved to a new file.
    view->model().setOpeningMessage(m_dependencies.appState->shaderSourceRefusal(slot));
    window->setView(view);

    // Centres on the screen of the active window, falling back to the primary screen. With 1920 by
    // 1080 available at the origin, the centre (959, 539) less (480, 300) puts the top-left corner
    // at (479, 239).
    QScreen* screen = QApplication::activeWindow() ? QApplication::activeWindow()->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen) {
        const QRect available = screen->availableGeometry();
        window->move(available.center() - QPoint(kWindowWidth / 2, kWindowHeight / 2));
    }
    window->show();
    window->raise();
    window->activateWindow();

    // forgetEditor has already erased any older entries for this slot, so these three are fresh.
    m_state->windows[slot] = window;
    m_state->previews[slot] = std::move(session);
    std::weak_ptr<State> weakState = m_state;
    auto executor = m_dependencies.mainExecutor;
    m_state->closeObservers[slot] =
        QObject::connect(window, &ShaderEditorWindow::willClose, window, [this, weakState, executor, slot, weakWindow] {
            executor->post([this, weakState, slot, weakWindow] {
                // The state goes first when the presenter goes, so a live
                // state means a live presenter. A window already forgotten
                // (the slot reopened meanwhile) is not this slot's editor.
                const auto state = weakState.lock();
                if (!state)
                    return;
                const auto it = state->windows.find(slot);
                if (it != state->windows.end() && it->second == weakWindow)
                    forgetEditor(slot);
            });
        });
}

// Each step skips a missing entry, so calling this for a slot without an editor, or twice, does
// nothing more.
void ShaderEditorPresenter::forgetEditor(int slot)
{
    if (const auto it = m_state->closeObservers.find(slot); it != m_state->closeObservers.end()) {
        QObject::disconnect(it->second);
        m_state->closeObservers.erase(it);
    }
    if (const auto it = m_state->previews.find(slot); it != m_state->previews.end()) {
        // The session leaves the map before stop runs, so the map never lists a stopped session.
        const auto session = std::move(it->second);
        m_state->previews.erase(it);
        session->stop();
    }
    if (const auto it = m_state->windows.find(slot); it != m_state->windows.end()) {
        const QPointer<ShaderEditorWindow> window = it->second;
        m_state->windows.erase(it);
        // deleteLater rather than delete, since this can run while the window is still in its
        // event handling.
        if (window)
            window->deleteLater();
    }
}

ShaderEditorWindow* ShaderEditorPresenter::window(int slot) const
{
    const auto it = m_state->windows.find(slot);
    // data() is null when the window has been destroyed even though the slot is still listed.
    return it == m_state->windows.end() ? nullptr : it->second.data();
}

std::shared_ptr<ShaderPreviewSession> ShaderEditorPresenter::preview(int slot) const
{
    const auto it = m_state->previews.find(slot);
    return it == m_state->previews.end() ? nullptr : it->second;
}

}  // namespace kel::shaders
