/*
 * Tests ShaderPreviewSession against RecordingHost, which logs the attach, clearStaged and detach
 * calls a session makes, in order, together with what it was handed. The tests also use a
 * ManualExecutor whose drain runs queued main-thread tasks, so a test decides when compile errors
 * reach the session. Sources are built with FakeShaderVetting and FakeShaderFrameHosting through
 * makeSession.
 */
#include "rendering/MetalOutputSurface.h"
#include "shaders/preview/ShaderPreviewHost.h"
#include "shaders/preview/ShaderPreviewSession.h"
#include "support/shaders/FakeShaderFrameHosting.h"
#include "support/shaders/FakeShaderVetting.h"

#include <gtest/gtest.h>

namespace kel::shaders {
namespace {

// Records the calls a session makes of the central state, in order.
class RecordingHost final : public ShaderPreviewHost {
public:
    void attachShaderPreviewSurface(const std::shared_ptr<rendering::MetalOutputSurface>& surface,
                                    const std::shared_ptr<rendering::ShaderFrameSource>& source) override
    {
        calls.push_back("attach");
        attachedSurface = surface;
        attachedSource = source;
        // The override is read at attach time, so the test proves fit was set before the surface
        // was handed over.
        overrideAtAttach = surface->scalingModeOverride();
    }
    void detachShaderPreviewSurface(const std::shared_ptr<rendering::MetalOutputSurface>&) override
    {
        calls.push_back("detach");
    }
    void clearStagedShaderPreviewSource(const std::shared_ptr<rendering::ShaderFrameSource>&) override
    {
        calls.push_back("clearStaged");
    }
    // Returns no device; these tests never draw.
    std::shared_ptr<gfx::GlContext> renderEngineDevice() const override { return nullptr; }

    std::vector<std::string> calls;
    std::shared_ptr<rendering::MetalOutputSurface> attachedSurface;
    std::shared_ptr<rendering::ShaderFrameSource> attachedSource;
    std::optional<rendering::OutputScalingMode> overrideAtAttach;
};

class ShaderPreviewSessionTest : public ::testing::Test {
protected:
    std::shared_ptr<ShaderPreviewSession> makeSession()
    {
        ShaderMediaSource::Options options;
        options.vetting = std::make_shared<test::FakeShaderVetting>();
        options.hosts = hosts;
        return ShaderPreviewSession::create(host, executor, options);
    }

    std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
    std::shared_ptr<test::FakeShaderFrameHosting> hosts = std::make_shared<test::FakeShaderFrameHosting>();
};

TEST_F(ShaderPreviewSessionTest, CreationAttachesAFittedSurfaceWithTheSessionsSource)
{
    auto session = makeSession();
    EXPECT_EQ(host->calls, (std::vector<std::string>{"attach"}));
    EXPECT_EQ(host->attachedSurface, session->outputSurface());
    EXPECT_EQ(host->attachedSource, session->shaderSource());
    EXPECT_EQ(host->overrideAtAttach, rendering::OutputScalingMode::fit);
    // Before the drain, no loaded source has posted anything.
    executor->drain();
    EXPECT_EQ(session->compileError().get(), std::nullopt);
    EXPECT_FALSE(session->isStopped());
}

TEST_F(ShaderPreviewSessionTest, StopRunsOnceClearingTheStageBeforeDetaching)
{
    auto session = makeSession();
    session->stop();
    // The second stop adds no calls: clearStaged and detach each appear once, with the stage
    // cleared before detaching.
    session->stop();
    EXPECT_EQ(host->calls, (std::vector<std::string>{"attach", "clearStaged", "detach"}));
    EXPECT_TRUE(session->isStopped());
}

TEST_F(ShaderPreviewSessionTest, ErrorsReachTheMainThreadOnlyWhileTheSessionWantsThem)
{
    auto session = makeSession();
    session->shaderSource()->loadSource("no shader here");
    // Loading posts the error to the executor, so nothing is visible until drain runs.
    EXPECT_EQ(session->compileError().get(), std::nullopt);  // not before the main thread ran
    executor->drain();
    ASSERT_TRUE(session->compileError().get());
    const auto failure = *session->compileError().get();

    session->shaderSource()->loadSource("void main() { gl_FragColor = vec4(1.0); }");
    executor->drain();
    // A valid load posts nullopt, which clears the stored error.
    EXPECT_EQ(session->compileError().get(), std::nullopt);

    // Posted just before the stop: still applied when drained.
    session->shaderSource()->loadSource("no shader either");
    session->stop();
    // Had this valid shader's report been delivered it would have cleared the error; an error
    // still present after the drain shows post-stop reports are dropped.
    session->shaderSource()->loadSource("void main() { gl_FragColor = vec4(0.5); }");  // after: not delivered
    executor->drain();
    EXPECT_TRUE(session->compileError().get());
}

TEST_F(ShaderPreviewSessionTest, ATaskForAReleasedSessionDoesNothingAndTheSourceKeepsNoSessionAlive)
{
    auto session = makeSession();
    const auto source = session->shaderSource();
    std::weak_ptr<ShaderPreviewSession> weak = session;
    source->loadSource("no shader here");
    session.reset();
    // Only the local pointer held the session, so the source keeps no strong reference to it.
    EXPECT_TRUE(weak.expired());
    // The task posted before the reset runs now and must find no session.
    EXPECT_NO_THROW(executor->drain());
    source->loadSource("still none");  // the callback finds no session
    EXPECT_NO_THROW(executor->drain());
}

}  // namespace
}  // namespace kel::shaders
