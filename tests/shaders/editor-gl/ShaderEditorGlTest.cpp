// The shader editor's model on a real render engine and the real vetting
// helper, without widgets: what the preview and the outputs show, and the
// messages that reach the status line.
#include "app/core/ServerCore.h"
#include "control/AppState.h"
#include "e2e/E2EHelpers.h"
#include "platform/MainExecutor.h"
#include "platform/MainTimer.h"
#include "rendering/MetalOutputSurface.h"
#include "rendering/OffscreenSurfaceTarget.h"
#include "rendering/RenderEngine.h"
#include "shaders/editor/ShaderEditorModel.h"
#include "shaders/preview/ShaderPreviewSession.h"
#include "support/FileText.h"
#include "support/TempDir.h"
#include "support/UdpSender.h"
#include "support/core/LoopbackCore.h"

#include <gtest/gtest.h>

namespace kel::test {
namespace {

using shaders::StatusKind;

constexpr int kWidth = 192;
constexpr int kHeight = 108;
// The vetting deadline is 3 s (longer under a sanitizer); the wait for its
// verdict only catches a hang.
constexpr auto kVetGuard = std::chrono::seconds(60);

const std::string kBlue = "void main() { gl_FragColor = vec4(0.0, 0.0, 1.0, 1.0); }\n";
const std::string kRed = "void main() { gl_FragColor = vec4(1.0, 0.0, 0.0, 1.0); }\n";
// The undeclared name is on line 3.
const std::string kBroken = "void main() {\n"
                            "    vec2 uv = gl_FragCoord.xy;\n"
                            "    gl_FragColor = vec4(uv, undeclaredBlue, 1.0);\n"
                            "}\n";

class ShaderEditorGlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto options = canvasCoreOptions(m_dir.path(), kWidth, kHeight, m_executor, m_timer);
        options.startRenderTimer = true;
        m_core = std::make_unique<app::ServerCore>(std::move(options));

        // The main output, as the output window would register it.
        m_mainTarget = std::make_shared<rendering::OffscreenSurfaceTarget>(rendering::DrawableSize{kWidth, kHeight});
        m_mainTarget->setCaptureFrames(true);
        m_core->mainOutputSurface()->attach(m_mainTarget);
        m_core->renderEngine()->attachOutputSurface(m_core->mainOutputSurface());
    }

    void TearDown() override
    {
        m_model.reset();
        if (m_session)
            m_session->stop();
        if (m_core)
            m_core->shutdown();
    }

    // A model and its session as the presenter makes them.
    void open(const std::string& text)
    {
        m_session = shaders::ShaderPreviewSession::create(m_core->appState(), m_executor, m_core->shaderSourceOptions());
        m_previewTarget =
            std::make_shared<rendering::OffscreenSurfaceTarget>(rendering::DrawableSize{kWidth, kHeight});
        m_previewTarget->setCaptureFrames(true);
        m_session->outputSurface()->attach(m_previewTarget);
        m_model = std::make_unique<shaders::ShaderEditorModel>(1, *m_core->appState(), m_session, text);
        m_model->appear();
    }

    static std::optional<std::array<int, 3>> centre(const rendering::OffscreenSurfaceTarget& target)
    {
        const auto frame = target.lastCapturedFrame();
        if (!frame)
            return std::nullopt;
        return rgbAt(*frame, frame->width() / 2, frame->height() / 2);
    }
    // Runs main-thread work until the condition holds.
    bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds guard = kVetGuard)
    {
        return waitUntil(
            [&] {
                m_executor->drain();
                return condition();
            },
            guard);
    }
    bool previewShows(const std::array<int, 3>& colour)
    {
        return eventually([&] {
            const auto pixel = centre(*m_previewTarget);
            return pixel && near(*pixel, colour);
        });
    }
    bool mainShows(const std::array<int, 3>& colour)
    {
        return eventually([&] {
            const auto pixel = centre(*m_mainTarget);
            return pixel && near(*pixel, colour);
        });
    }
    std::string statusText()
    {
        const auto status = m_model->statusLine();
        return status ? status->text : std::string();
    }
    // An error or refusal, as against a busy machine's word that the host
    // waits for a core, which may stand beside any of these checks.
    bool showsError()
    {
        const auto status = m_model->statusLine();
        return status && status->kind == StatusKind::compileError;
    }
    // Frames drawn after everything posted so far ran.
    std::uint64_t presented() { return m_core->renderEngine()->statistics().surfaceFramesPresented; }

    TempDir m_dir;
    std::shared_ptr<ManualExecutor> m_executor = std::make_shared<ManualExecutor>();
    std::shared_ptr<ManualMainTimer> m_timer = std::make_shared<ManualMainTimer>();
    std::unique_ptr<app::ServerCore> m_core;
    std::shared_ptr<rendering::OffscreenSurfaceTarget> m_mainTarget;
    std::shared_ptr<rendering::OffscreenSurfaceTarget> m_previewTarget;
    std::shared_ptr<shaders::ShaderPreviewSession> m_session;
    std::unique_ptr<shaders::ShaderEditorModel> m_model;
};

TEST_F(ShaderEditorGlTest, ACompileErrorNamesTheTypedLineWhileTheLastProgramKeepsDrawing)
{
    open(kBlue);
    ASSERT_TRUE(previewShows({0, 0, 255}));

    m_model->setSource(kBroken);
    ASSERT_TRUE(eventually([&] { return showsError(); })) << "no compile error arrived: " << statusText();
    EXPECT_EQ(statusText().rfind("shader:3:", 0), 0u) << statusText();
    EXPECT_NE(statusText().find("error"), std::string::npos) << statusText();
    EXPECT_TRUE(previewShows({0, 0, 255}));

    m_model->setSource(kRed);
    ASSERT_TRUE(previewShows({255, 0, 0}));
    EXPECT_TRUE(eventually([&] { return !showsError(); })) << statusText();
}

TEST_F(ShaderEditorGlTest, AnIsfHeaderCountsInTheLineNumbers)
{
    // Nine header lines; the error is on line 10.
    open("/*{\n"
         "    \"DESCRIPTION\": \"nine lines\",\n"
         "    \"ISFVSN\": \"2\",\n"
         "    \"INPUTS\": [\n"
         "        {\"NAME\": \"level\", \"TYPE\": \"float\",\n"
         "         \"DEFAULT\": 0.5}\n"
         "    ]\n"
         "\n"
         "}*/\n"
         "void main() { gl_FragColor = vec4(level, undeclaredGreen, 0.0, 1.0); }\n");
    ASSERT_TRUE(eventually([&] { return showsError(); })) << "no compile error arrived: " << statusText();
    EXPECT_EQ(statusText().rfind("shader:10:", 0), 0u) << statusText();
}

TEST_F(ShaderEditorGlTest, ASanitisedControlValueReachesThePreview)
{
    open(R"(/*{"INPUTS": [{"NAME": "level", "TYPE": "long", "DEFAULT": 0, "MIN": 0, "MAX": 100}]}*/
void main() { gl_FragColor = vec4(float(level) / 255.0, 0.0, 0.0, 1.0); }
)");
    ASSERT_TRUE(previewShows({0, 0, 0}));
    m_model->inputValueDidChange({250, 0, 0, 0}, m_model->isfDocument()->inputs.at(0));
    EXPECT_TRUE(previewShows({100, 0, 0})) << "centre " << (centre(*m_previewTarget) ? (*centre(*m_previewTarget))[0] : -1);
}

TEST_F(ShaderEditorGlTest, StagingPutsThePreviewOnTheOutputsUntilItEnds)
{
    open(kBlue);
    ASSERT_TRUE(previewShows({0, 0, 255}));
    ASSERT_TRUE(mainShows({0, 0, 0}));  // the empty canvas

    m_model->toggleStagePreview();
    EXPECT_TRUE(mainShows({0, 0, 255}));
    m_model->toggleStagePreview();
    EXPECT_TRUE(mainShows({0, 0, 0}));

    m_model->toggleStagePreview();
    ASSERT_TRUE(mainShows({0, 0, 255}));
    m_model->disappear();
    EXPECT_TRUE(mainShows({0, 0, 0}));
}

TEST_F(ShaderEditorGlTest, AShaderThatNeverFinishesIsRefusedWhileTheEngineKeepsTicking)
{
    open(kBlue);
    ASSERT_TRUE(previewShows({0, 0, 255}));
    const auto before = presented();

    m_model->setSource(readFileText(std::filesystem::path(KEL_RENDER_FIXTURES_DIR) / "loop-forever.frag"));
    ASSERT_TRUE(eventually([&] { return showsError(); })) << "no refusal arrived: " << statusText();
    // Refused by its projected cost when the helper's small probe finishes
    // (the renderer caps loop iterations), by the deadline when it does not.
    const bool tooSlow = statusText().rfind("The shader is too slow for the output: a 192 × 108 frame", 0) == 0;
    const bool timedOut = statusText().rfind("The shader did not finish a test frame within ", 0) == 0 &&
                          statusText().find("it may loop forever.") != std::string::npos;
    EXPECT_TRUE(tooSlow || timedOut) << statusText();
    EXPECT_TRUE(eventually([&] { return presented() > before + 10; }));
    EXPECT_TRUE(previewShows({0, 0, 255}));
}

}  // namespace
}  // namespace kel::test
