// The shader editor on a virtual display of its own, over a core with its
// default context (so the preview window runs in copy mode, as on every
// machine without a GPU) and the vetting helper as built: the template's
// gradient in the preview, a compile error typed on line 3, a fix that turns
// the preview red, Ctrl+S and Escape.
#include "app/core/ServerCore.h"
#include "control/AppState.h"
#include "platform/AppPaths.h"
#include "platform/MemoryUserDefaults.h"
#include "platform/QtMainExecutor.h"
#include "platform/QtMainTimer.h"
#include "rendering/MetalOutputSurface.h"
#include "rendering/SurfaceTarget.h"
#include "shaders/editor/NewShaderTemplate.h"
#include "shaders/preview/ShaderPreviewSession.h"
#include "shaders/ui/GLSLTextEditor.h"
#include "shaders/ui/ShaderEditorPresenter.h"
#include "shaders/ui/ShaderEditorView.h"
#include "shaders/ui/ShaderEditorWindow.h"
#include "shaders/ui/ShaderStatusLine.h"
#include "support/FileText.h"
#include "support/TempDir.h"
#include "support/core/LoopbackCore.h"
#include "support/display/ProcessEventsUntil.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>

namespace kel::test {
namespace {

constexpr int kCanvasWidth = 192;
constexpr int kCanvasHeight = 108;

bool near(const std::array<int, 3>& actual, const std::array<int, 3>& expected, int tolerance)
{
    for (std::size_t i = 0; i < 3; ++i)
        if (std::abs(actual[i] - expected[i]) > tolerance)
            return false;
    return true;
}

std::string commandOutput(const std::string& command)
{
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output.append(buffer, n);
        ::pclose(pipe);
    }
    return output;
}

class ShaderEditorDisplayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto defaults = std::make_unique<MemoryUserDefaults>();
        defaults->set("canvasWidth", kCanvasWidth);
        defaults->set("canvasHeight", kCanvasHeight);
        const auto paths = AppPaths::fromVariables({{"HOME", (m_dir / "home").string()},
                                                    {"XDG_CONFIG_HOME", (m_dir / "config").string()},
                                                    {"XDG_DATA_HOME", (m_dir / "data").string()}});
        auto options = loopbackCoreOptions(paths, std::move(defaults), m_executor, std::make_shared<QtMainTimer>());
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

    // The centre of one quarter of the preview's last frame.
    std::optional<std::array<int, 3>> previewAt(double fx, double fy)
    {
        const auto target = m_presenter->preview(7) ? m_presenter->preview(7)->outputSurface()->target() : nullptr;
        const auto frame = target ? target->lastCapturedFrame() : nullptr;
        if (!frame)
            return std::nullopt;
        const int x = static_cast<int>(fx * (frame->width() - 1));
        const int y = static_cast<int>(fy * (frame->height() - 1));
        const std::uint8_t* pixel = frame->row(y) + static_cast<std::size_t>(x) * 4;
        return std::array<int, 3>{pixel[2], pixel[1], pixel[0]};
    }
    bool previewShows(double fx, double fy, std::array<int, 3> colour, bool ignoreBlue = false)
    {
        return processEventsUntil([&] {
            auto pixel = previewAt(fx, fy);
            if (!pixel)
                return false;
            if (ignoreBlue)
                (*pixel)[2] = colour[2];
            return near(*pixel, colour, 16);
        });
    }

    TempDir m_dir;
    std::shared_ptr<QtMainExecutor> m_executor = std::make_shared<QtMainExecutor>();
    std::unique_ptr<app::ServerCore> m_core;
    std::unique_ptr<shaders::ShaderEditorPresenter> m_presenter;
};

TEST_F(ShaderEditorDisplayTest, TheTemplateRunsAnErrorNamesItsLineAndTheFixIsSaved)
{
    auto& state = *m_core->appState();
    ASSERT_TRUE(state.saveShaderSource(shaders::kNewShaderTemplate, 7));
    const auto file = *state.managedShaderURL(7);

    m_presenter->open(7);
    QPointer<shaders::ShaderEditorWindow> window = m_presenter->window(7);
    ASSERT_TRUE(window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QApplication::setActiveWindow(window);
    auto* view = window->view();
    auto* editor = view->editor();
    ASSERT_TRUE(processEventsUntil([&] { return editor->hasFocus(); })) << "the text never got the focus";

    const auto target = m_presenter->preview(7)->outputSurface()->target();
    ASSERT_NE(target, nullptr);
    target->setCaptureFrames(true);
    // uv as red and green: top left (0, 1), bottom right (1, 0); blue pulses.
    EXPECT_TRUE(previewShows(0.0, 0.0, {0, 255, 0}, true));
    EXPECT_TRUE(previewShows(1.0, 1.0, {255, 0, 0}, true));

    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(editor, "void main() {\n    vec2 uv = gl_FragCoord.xy;\n"
                             "    gl_FragColor = vec4(uv, undeclaredBlue, 1.0);\n}\n");
    auto* status = view->statusLine()->textLabel();
    ASSERT_TRUE(processEventsUntil([&] { return status->isVisible() && status->text().startsWith("shader:3:"); }))
        << status->text().toStdString();
    EXPECT_EQ(status->palette().color(QPalette::WindowText), QColor(255, 59, 48));

    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    const QString fixed = "void main() { gl_FragColor = vec4(0.0, 0.5, 1.0, 1.0); }\n";
    QTest::keyClicks(editor, fixed);
    EXPECT_TRUE(previewShows(0.5, 0.5, {0, 128, 255}));
    EXPECT_TRUE(processEventsUntil([&] { return !status->isVisible(); }));

    const auto screens = std::filesystem::path(KEL_SCREENS_DIR);
    std::filesystem::create_directories(screens);
    window->screen()->grabWindow(0).save(QString::fromStdString((screens / "shader-editor-test.png").string()));

    // A button's shortcut clicks it a moment later.
    QTest::keyClick(editor, Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(processEventsUntil([&] { return QString::fromStdString(readFileText(file)) == fixed; }))
        << readFileText(file);

    const auto surface = m_presenter->preview(7)->outputSurface();
    QTest::keyClick(editor, Qt::Key_Escape);
    ASSERT_TRUE(processEventsUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return window.isNull();
    }));
    EXPECT_EQ(surface->target(), nullptr);
    EXPECT_TRUE(processEventsUntil([&] {
        return commandOutput("xwininfo -root -tree 2>/dev/null").find("GL Shader") == std::string::npos;
    }));
}

}  // namespace
}  // namespace kel::test
