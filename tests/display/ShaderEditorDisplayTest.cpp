// The shader editor on a virtual display of its own, over a core with its
// default context (so the preview window runs in copy mode, as on every
// machine without a GPU) and the vetting helper as built: the template's
// gradient in the preview, a compile error typed on line 3, a fix that turns
// the preview one colour, Ctrl+S and Escape; Escape on an open choice list.
#include "ChildProcess.h"
#include "app/core/ServerCore.h"
#include "control/AppState.h"
#include "platform/QtMainExecutor.h"
#include "platform/QtMainTimer.h"
#include "platform/SerialQueue.h"
#include "rendering/MetalOutputSurface.h"
#include "rendering/RenderEngine.h"
#include "rendering/SurfaceTarget.h"
#include "rendering/ui/MetalOutputSurfaceView.h"
#include "shaders/editor/NewShaderTemplate.h"
#include "shaders/host/ShaderHostService.h"
#include "shaders/preview/ShaderPreviewSession.h"
#include "shaders/ui/AspectRatioBox.h"
#include "shaders/ui/GLSLTextEditor.h"
#include "shaders/ui/ShaderEditorPresenter.h"
#include "shaders/ui/ShaderEditorView.h"
#include "shaders/ui/ShaderEditorWindow.h"
#include "shaders/ui/ShaderStatusLine.h"
#include "support/FileText.h"
#include "support/TempDir.h"
#include "support/core/LoopbackCore.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

namespace kel::test {
namespace {

constexpr int kCanvasWidth = 192;
constexpr int kCanvasHeight = 108;
constexpr int kSlot = 7;
constexpr int kTolerance = 16;

using Rgb = std::array<int, 3>;

// Polls with the event loop running and a short sleep between polls (the
// render thread and the vetting helper need the CPU more than this loop);
// the limit only catches a hang: the vetting helper starts, and a sanitizer
// build runs, several times slower under load.
bool waitFor(const std::function<bool()>& condition)
{
    return QTest::qWaitFor(condition, 120'000);
}

bool near(const Rgb& actual, const Rgb& expected)
{
    for (std::size_t i = 0; i < 3; ++i)
        if (std::abs(actual[i] - expected[i]) > kTolerance)
            return false;
    return true;
}

std::string describe(const std::optional<Rgb>& colour)
{
    if (!colour)
        return "no frame";
    return "(" + std::to_string((*colour)[0]) + ", " + std::to_string((*colour)[1]) + ", " +
           std::to_string((*colour)[2]) + ")";
}

// Types the text as keys; QTest has no key for "\n", so each line break is
// Return.
void typeText(QWidget* widget, const QString& text)
{
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0)
            QTest::keyClick(widget, Qt::Key_Return);
        QTest::keyClicks(widget, lines[i]);
    }
}

// What the X server shows at the centre of a widget.
Rgb shownAtCentre(const QWidget* widget)
{
    const QPoint centre = widget->mapToGlobal(widget->rect().center());
    const QColor colour =
        QGuiApplication::primaryScreen()->grabWindow(0, centre.x(), centre.y(), 1, 1).toImage().pixelColor(0, 0);
    return {colour.red(), colour.green(), colour.blue()};
}

class ShaderEditorDisplayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto options = canvasCoreOptions(m_dir.path(), kCanvasWidth, kCanvasHeight, m_executor, m_timer);
        options.startRenderTimer = true;
        m_core = std::make_unique<app::ServerCore>(std::move(options));
        m_presenter = std::make_unique<shaders::ShaderEditorPresenter>(shaders::ShaderEditorPresenter::Dependencies{
            m_core->appState(), m_executor, m_core->shaderSourceOptions(), nullptr});
    }

    void TearDown() override
    {
        m_presenter.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (m_core)
            m_core->shutdown();
    }

    // The colour of the preview's last frame at a fraction of its width and
    // height.
    std::optional<Rgb> previewAt(double fx, double fy) const
    {
        const auto frame = m_target ? m_target->lastCapturedFrame() : nullptr;
        if (!frame)
            return std::nullopt;
        const int x = static_cast<int>(fx * (frame->width() - 1));
        const int y = static_cast<int>(fy * (frame->height() - 1));
        const std::uint8_t* pixel = frame->data() + static_cast<std::size_t>(y) * frame->bytesPerRow() +
                                    static_cast<std::size_t>(x) * 4;
        return Rgb{pixel[2], pixel[1], pixel[0]};  // BGRA
    }

    // Red and green of the preview near two opposite corners (blue pulses
    // with time). The outermost pixels are left out: scaled up from the
    // canvas, the picture's edge is blended with the black around it.
    bool previewShowsGradient() const
    {
        const auto topLeft = previewAt(0.04, 0.04);
        const auto bottomRight = previewAt(0.96, 0.96);
        return topLeft && bottomRight && near({(*topLeft)[0], (*topLeft)[1], 0}, {0, 255, 0}) &&
               near({(*bottomRight)[0], (*bottomRight)[1], 0}, {255, 0, 0});
    }

    int registeredSurfaces() const
    {
        const auto& engine = m_core->renderEngine();
        int count = -1;
        engine->queue().sync([&] { count = engine->statistics().registeredSurfaces; });
        return count;
    }

    TempDir m_dir;
    std::shared_ptr<QtMainExecutor> m_executor = std::make_shared<QtMainExecutor>();
    std::shared_ptr<QtMainTimer> m_timer = std::make_shared<QtMainTimer>();
    std::unique_ptr<app::ServerCore> m_core;
    std::unique_ptr<shaders::ShaderEditorPresenter> m_presenter;
    std::shared_ptr<rendering::SurfaceTarget> m_target;
};

TEST_F(ShaderEditorDisplayTest, TheTemplateRunsAnErrorNamesItsLineAndTheFixIsSaved)
{
    auto& state = *m_core->appState();
    ASSERT_TRUE(state.saveShaderSource(std::string(shaders::kNewShaderTemplate), kSlot));
    const auto file = state.managedShaderURL(kSlot);
    ASSERT_TRUE(file);

    m_presenter->open(kSlot);
    QPointer<shaders::ShaderEditorWindow> window = m_presenter->window(kSlot);
    ASSERT_TRUE(window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // No window manager on the private display: nothing activates the window.
    QApplication::setActiveWindow(window);
    auto* view = window->view();
    auto* editor = view->editor();
    ASSERT_TRUE(waitFor([&] { return editor->hasFocus(); })) << "the text never got the focus";
    EXPECT_EQ(editor->text().toStdString(), shaders::kNewShaderTemplate);

    // The preview itself, not only the black box around it, has the canvas's
    // shape.
    const QRect preview = view->previewView()->geometry();
    EXPECT_TRUE(view->previewBox()->rect().contains(preview));
    EXPECT_NEAR(static_cast<double>(preview.width()) / preview.height(),
                static_cast<double>(kCanvasWidth) / kCanvasHeight, 0.02);

    const auto session = m_presenter->preview(kSlot);
    ASSERT_NE(session, nullptr);
    const auto surface = session->outputSurface();
    ASSERT_TRUE(waitFor([&] { return surface->target() != nullptr; })) << "the preview window never attached";
    m_target = surface->target();
    m_target->setCaptureFrames(true);
    // uv as red and green: top left (0, 1), bottom right (1, 0).
    EXPECT_TRUE(waitFor([&] { return previewShowsGradient(); }))
        << "top left " << describe(previewAt(0.04, 0.04)) << ", bottom right " << describe(previewAt(0.96, 0.96));

    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    typeText(editor, "void main() {\n    vec2 uv = gl_FragCoord.xy;\n"
                     "    gl_FragColor = vec4(uv, undeclaredBlue, 1.0);\n}\n");
    auto* status = view->statusLine()->textLabel();
    EXPECT_TRUE(waitFor([&] { return status->isVisible() && status->text().startsWith("shader:3:"); }))
        << status->text().toStdString();
    EXPECT_EQ(status->palette().color(QPalette::WindowText), QColor(255, 59, 48));

    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    const QString fixed = "void main() { gl_FragColor = vec4(0.0, 0.5, 1.0, 1.0); }\n";
    typeText(editor, fixed);
    const Rgb solid{0, 128, 255};
    EXPECT_TRUE(waitFor([&] {
        const auto centre = previewAt(0.5, 0.5);
        return centre && near(*centre, solid);
    })) << describe(previewAt(0.5, 0.5));
    // Gone, or on a busy machine the host's word that it waits for a core.
    EXPECT_TRUE(waitFor([&] {
        const std::string text = status->text().toStdString();
        return !status->isVisible() || text == shaders::ShaderHostService::kWaitingMessage ||
               text == shaders::ShaderHostService::kDrawingAgainMessage;
    })) << status->text().toStdString();
    // The window paints the frame a moment after the render thread made it.
    EXPECT_TRUE(waitFor([&] { return near(shownAtCentre(view->previewView()), solid); }))
        << describe(shownAtCentre(view->previewView()));

    const auto screens = std::filesystem::path(KEL_SCREENS_DIR);
    std::filesystem::create_directories(screens);
    EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(
        QString::fromStdString((screens / "shader-editor-test.png").string())));

    // A button's shortcut clicks it a moment later.
    QTest::keyClick(editor, Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(waitFor([&] { return QString::fromStdString(readFileText(*file)) == fixed; }))
        << readFileText(*file);

    QTest::keyClick(editor, Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return window.isNull(); })) << "the closed window was never deleted";
    m_target.reset();
    EXPECT_EQ(surface->target(), nullptr);
    EXPECT_EQ(m_presenter->preview(kSlot), nullptr);
    EXPECT_TRUE(session->isStopped());
    EXPECT_EQ(registeredSurfaces(), 0);
    std::string tree;
    EXPECT_TRUE(waitFor([&] {
        tree = commandOutput("xwininfo -root -tree 2>&1");
        return tree.find("xwininfo: Window id") != std::string::npos && tree.find("GL Shader") == std::string::npos;
    })) << tree;
}

// A choice input: the editor shows its options in a list.
constexpr const char* kChoiceShader = R"(/*{
    "INPUTS": [
        {"NAME": "pattern", "TYPE": "long", "VALUES": [0, 1, 2], "LABELS": ["Bars", "Rings", "Dots"], "DEFAULT": 1}
    ]
}*/
void main() { gl_FragColor = vec4(float(pattern) / 2.0, 0.0, 0.0, 1.0); }
)";

// Escape pressed on the X server (not sent to a widget: Qt matches a window's
// shortcuts on that path) while the choice list is open closes only the
// list; the edit typed before is still in the open editor, unsaved. The next
// Escape closes the window.
TEST_F(ShaderEditorDisplayTest, EscapeOnAnOpenChoiceListClosesOnlyTheList)
{
    ASSERT_EQ(std::system("command -v xdotool >/dev/null"), 0) << "xdotool is needed to press keys on the display";
    auto& state = *m_core->appState();
    ASSERT_TRUE(state.saveShaderSource(kChoiceShader, kSlot));
    const auto file = state.managedShaderURL(kSlot);
    ASSERT_TRUE(file);

    m_presenter->open(kSlot);
    QPointer<shaders::ShaderEditorWindow> window = m_presenter->window(kSlot);
    ASSERT_TRUE(window);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window)) << "the editor never got the keyboard";
    auto* editor = window->view()->editor();
    QComboBox* choice = nullptr;
    ASSERT_TRUE(waitFor([&] { return (choice = window->view()->findChild<QComboBox*>()) && choice->isVisible(); }))
        << "no list for the choice input";

    editor->moveCursor(QTextCursor::End);
    typeText(editor, "// not saved yet");
    const QString edited = editor->text();
    ASSERT_TRUE(edited.endsWith("// not saved yet"));
    // The preview's window is up and has drawn before the list opens, so
    // nothing that comes with the preview's start closes the list.
    const auto surface = m_presenter->preview(kSlot)->outputSurface();
    ASSERT_TRUE(waitFor([&] { return surface->target() != nullptr; })) << "the preview window never attached";
    m_target = surface->target();
    m_target->setCaptureFrames(true);
    ASSERT_TRUE(waitFor([&] { return previewAt(0.5, 0.5).has_value() && window->isActiveWindow(); }));

    // The Close button's shortcut presses it at once and clicks it a moment
    // later: a press is the window closing.
    QSignalSpy closePressed(window->view()->closeButton(), &QPushButton::pressed);
    choice->showPopup();
    ASSERT_TRUE(waitFor([&] { return choice->view()->isVisible() && QApplication::activePopupWidget(); }));
    ASSERT_EQ(std::system("xdotool key Escape"), 0);
    // The key closes the list and would fire the shortcut in the same
    // delivery, so both have happened once the list is closed.
    EXPECT_TRUE(waitFor([&] { return !choice->view()->isVisible(); })) << "the list stayed open";
    EXPECT_EQ(closePressed.count(), 0) << "Escape on the list closed the editor";
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(editor->text(), edited);
    EXPECT_EQ(readFileText(*file), kChoiceShader);
    EXPECT_EQ(choice->currentText(), "Rings");

    ASSERT_TRUE(waitFor([&] { return window->isActiveWindow(); }));
    ASSERT_EQ(std::system("xdotool key Escape"), 0);
    EXPECT_TRUE(waitFor([&] { return window.isNull(); })) << "Escape no longer closes the editor";
}

}  // namespace
}  // namespace kel::test
