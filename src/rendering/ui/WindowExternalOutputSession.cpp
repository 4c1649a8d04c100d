/*
 * Runs an external output as a full-screen window on the screen that matches a display identifier.
 * make finds the screen, creates a swap-interval-1 surface window on it with its own output
 * surface, installs a watcher for close and key events, shows it and attaches the surface to the
 * engine. stop hides the window and detaches the surface when the user closes the window or it
 * leaves its screen. close, also called by the destructor, detaches the surface and destroys the
 * window. The factory only binds the enumerator, the executor and the key handler into make.
 */
#include "rendering/ui/WindowExternalOutputSession.h"

#include "platform/ui/BringToFront.h"
#include "rendering/MetalOutputSurface.h"
#include "rendering/RenderEngineControlling.h"
#include "rendering/ui/MetalOutputSurfaceWindow.h"
#include "rendering/ui/QScreenDisplayEnumerator.h"

#include <QEvent>
#include <QKeyEvent>
#include <QScreen>

namespace kel::rendering {

namespace {

// Tells the session when the user closes its window, and hands key presses
// to the session's key handler.
class SessionWindowWatcher final : public QObject {
public:
    SessionWindowWatcher(std::function<void()> closed, WindowExternalOutputSession::KeyHandler keyHandler)
        : m_closed(std::move(closed))
        , m_keyHandler(std::move(keyHandler))
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The Close event is not consumed and goes on to the window; a key press is consumed only
        // when the handler returns true.
        if (event->type() == QEvent::Close)
            m_closed();
        if (event->type() == QEvent::KeyPress && m_keyHandler && m_keyHandler(*static_cast<QKeyEvent*>(event)))
            return true;
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_closed;
    WindowExternalOutputSession::KeyHandler m_keyHandler;
};

}  // namespace

WindowExternalOutputSession::WindowExternalOutputSession(std::uint32_t displayID,
                                                         std::shared_ptr<RenderEngineControlling> renderEngine)
    : m_displayID(displayID)
    , m_renderEngine(std::move(renderEngine))
    , m_outputSurface(std::make_shared<MetalOutputSurface>())
{
}

std::unique_ptr<WindowExternalOutputSession> WindowExternalOutputSession::make(
    std::uint32_t displayID, std::shared_ptr<RenderEngineControlling> renderEngine,
    std::shared_ptr<gfx::GlContext> metalDevice, const QScreenDisplayEnumerator& screens,
    std::shared_ptr<MainExecutor> mainExecutor, KeyHandler keyHandler)
{
    QScreen* screen = screens.screenFor(displayID);
    // With no matching screen nothing is created and the engine is left untouched.
    if (!screen)
        return nullptr;
    std::unique_ptr<WindowExternalOutputSession> session(
        new WindowExternalOutputSession(displayID, std::move(renderEngine)));
    session->m_screen = screen;
    MetalOutputSurfaceWindow::Options options;
    options.swapInterval = 1;
    session->m_window = std::make_unique<MetalOutputSurfaceWindow>(session->m_outputSurface, std::move(metalDevice),
                                                                   std::move(mainExecutor), options);
    MetalOutputSurfaceWindow& window = *session->m_window;
    window.setTitle(QStringLiteral("External Output"));
    window.setScreen(screen);
    window.setGeometry(screen->geometry());
    // The watcher is a child of the window, which the session owns, so the lambdas that use raw
    // are destroyed together with the window.
    auto* raw = session.get();
    auto* watcher = new SessionWindowWatcher([raw] { raw->stop(); }, std::move(keyHandler));
    watcher->setParent(&window);
    window.installEventFilter(watcher);
    // Qt moves the windows of a removed screen elsewhere: hide at once, so
    // the canvas never covers the operator's screen.
    QObject::connect(&window, &QWindow::screenChanged, watcher, [raw](QScreen* now) {
        // Fires when the window moves to any other screen or to none.
        if (now != raw->m_screen || !raw->m_screen)
            raw->stop();
    });
    window.showFullScreen();
    window.requestActivate();
    // Marked open before the engine attach, so that stop can undo both.
    session->m_windowOpen = true;
    if (session->m_renderEngine)
        session->m_renderEngine->attachOutputSurface(session->m_outputSurface);
    return session;
}

WindowExternalOutputSession::~WindowExternalOutputSession()
{
    close();
}

bool WindowExternalOutputSession::isWindowOpen() const
{
    return m_windowOpen;
}

void WindowExternalOutputSession::bringToFront()
{
    // A stopped session is not brought back, even though its window still exists.
    if (!m_windowOpen || !m_window)
        return;
    // Full screen again too, should whatever minimised it have taken that
    // away (QWindow::showMinimized() does).
    m_window->setWindowStates((m_window->windowStates() & ~Qt::WindowMinimized) | Qt::WindowFullScreen);
    kel::bringToFront(*m_window);
}

MetalOutputSurfaceWindow* WindowExternalOutputSession::window() const
{
    return m_window.get();
}

void WindowExternalOutputSession::stop()
{
    // Repeated calls do nothing; the window is only hidden and stays owned by the session.
    if (!m_windowOpen)
        return;
    m_windowOpen = false;
    if (m_renderEngine)
        m_renderEngine->detachOutputSurface(m_outputSurface);
    if (m_window)
        m_window->hide();
}

void WindowExternalOutputSession::close()
{
    if (m_renderEngine)
        m_renderEngine->detachOutputSurface(m_outputSurface);
    // Cleared before the window is closed, so the Close event the watcher passes on makes stop
    // return at once.
    m_windowOpen = false;
    if (m_window) {
        m_window->close();
        m_window.reset();
    }
}

WindowExternalOutputSessionFactory::WindowExternalOutputSessionFactory(const QScreenDisplayEnumerator& screens,
                                                                       std::shared_ptr<MainExecutor> mainExecutor,
                                                                       WindowExternalOutputSession::KeyHandler keyHandler)
    : m_screens(screens)
    , m_mainExecutor(std::move(mainExecutor))
    , m_keyHandler(std::move(keyHandler))
{
}

std::unique_ptr<ExternalOutputSession> WindowExternalOutputSessionFactory::make(
    std::uint32_t displayID, std::shared_ptr<RenderEngineControlling> renderEngine,
    std::shared_ptr<gfx::GlContext> metalDevice)
{
    // Returns null when the display identifier matches no screen.
    return WindowExternalOutputSession::make(displayID, std::move(renderEngine), std::move(metalDevice), m_screens,
                                             m_mainExecutor, m_keyHandler);
}

}  // namespace kel::rendering
