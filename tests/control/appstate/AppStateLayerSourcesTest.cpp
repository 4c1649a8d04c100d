// Each layer's live source follows its slot; playback rates; shader previews.
#include "control/appstate/AppStateFixture.h"
#include "rendering/MetalOutputSurface.h"
#include "shaders/preview/ShaderPreviewSession.h"
#include "support/shaders/FakeShaderFrameHosting.h"
#include "support/shaders/FakeShaderVetting.h"

#include <gmock/gmock.h>

#include <tuple>

namespace kel::test {
namespace {

using control::LayerChannel;
using control::LayerID;
using rendering::MediaAsset;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class AppStateLayerSourcesTest : public AppStateFixture {
protected:
    // Slots 1 to 6 hold one asset of each kind plus a second NDI name in slot 6, so tests can
    // switch between two receivers; the log is cleared so setup calls are not checked.
    void SetUp() override
    {
        make();
        putInSlot(1, MediaAsset::image("/stills/one.png"));
        putInSlot(2, MediaAsset::video("/clips/two.mov"));
        putInSlot(3, MediaAsset::shader("/shaders/three.fs"));
        putInSlot(4, MediaAsset::ndi("HOST (Camera)"));
        putInSlot(5, MediaAsset::omt("omt://stage:6400"));
        putInSlot(6, MediaAsset::ndi("HOST (Other)"));
        log->clear();
    }

    // Sets librarySelect without the batch path and reconciles.
    void select(LayerID layer, std::uint16_t slot)
    {
        // One update on the layer's librarySelect channel whose value is the slot number.
        send({{{control::rawValue(layer), control::rawValue(LayerChannel::librarySelect)}, slot}});
    }
};

TEST_F(AppStateLayerSourcesTest, EachKindOfSlotSetsItsObjectAndClearsTheOthers)
{
    // The calls one selection should log and whether l1 then holds an NDI or an OMT receiver.
    struct Case {
        std::uint16_t slot;
        std::vector<std::string> calls;
        bool ndi;
        bool omt;
    };
    // Cases run in order on one layer, each starting from the previous state: slot 0 after slot 5
    // drops the OMT receiver, and choosing 4 again after 0 logs a fresh ndi.make because the
    // earlier receiver was released; slots 256 and 200 hold no asset set here, so everything is
    // cleared.
    const std::vector<Case> cases{
        {1, {"l1.video.setSource(none)", "l1.shader.load(none)"}, false, false},
        {2, {"l1.video.setSource(/clips/two.mov)", "l1.shader.load(none)"}, false, false},
        {3, {"l1.video.setSource(none)", "l1.shader.load(/shaders/three.fs)"}, false, false},
        {4, {"l1.video.setSource(none)", "l1.shader.load(none)", "ndi.make(HOST (Camera))"}, true, false},
        {5, {"l1.video.setSource(none)", "l1.shader.load(none)", "omt.make(omt://stage:6400)"}, false, true},
        {0, {"l1.video.setSource(none)", "l1.shader.load(none)"}, false, false},
        {4, {"l1.video.setSource(none)", "l1.shader.load(none)", "ndi.make(HOST (Camera))"}, true, false},
        {6, {"l1.video.setSource(none)", "l1.shader.load(none)", "ndi.make(HOST (Other))"}, true, false},
        {256, {"l1.video.setSource(none)", "l1.shader.load(none)"}, false, false},
        {200, {"l1.video.setSource(none)", "l1.shader.load(none)"}, false, false},  // an empty slot
    };
    // When one pool is asked, the layer's entry of the other kind is gone.
    std::vector<std::string> otherKindHeld;
    // Fires just before a receiver is made; if l1 still holds a receiver of the other kind at that
    // moment, the key is recorded.
    onReceiverMade = [&](const std::string& kind, const std::string& key) {
        const auto& other = kind == "ndi" ? state->layerOMTReceivers() : state->layerNDIReceivers();
        if (other.contains(LayerID::l1))
            otherKindHeld.push_back(key);
    };
    for (const auto& c : cases) {
        select(LayerID::l1, c.slot);
        drainRelease();  // a released receiver is gone before the next step asks its pool
        auto calls = log->take();
        // The playback step of the batch, and receivers dying on the release
        // queue at their own time, are not what this table checks.
        std::erase_if(calls, [](const std::string& call) {
            return call.find("setPlayback") != std::string::npos || call.starts_with("~receiver");
        });
        EXPECT_EQ(calls, c.calls) << "slot " << c.slot;
        EXPECT_EQ(state->layerNDIReceivers().contains(LayerID::l1), c.ndi) << "slot " << c.slot;
        EXPECT_EQ(state->layerOMTReceivers().contains(LayerID::l1), c.omt) << "slot " << c.slot;
    }
    // An empty list means each switch between kinds removed the old entry before the new receiver
    // was made.
    EXPECT_THAT(otherKindHeld, IsEmpty());
}

TEST_F(AppStateLayerSourcesTest, ReconcilingAgainHandsEveryObjectItsContentAgain)
{
    select(LayerID::l2, 2);
    log->clear();
    // Reconciling with no change still hands the video and shader objects their content again.
    state->reconcileLayerSource(LayerID::l2);
    EXPECT_THAT(log->take(), ElementsAre("l2.video.setSource(/clips/two.mov)", "l2.shader.load(none)"));

    select(LayerID::l2, 3);
    log->clear();
    state->reconcileLayerSource(LayerID::l2);
    EXPECT_THAT(log->take(), ElementsAre("l2.video.setSource(none)", "l2.shader.load(/shaders/three.fs)"));

    select(LayerID::l2, 4);
    // Kept to check by pointer that reconciling keeps the existing receiver and logs no new
    // ndi.make.
    const auto receiver = state->layerNDIReceivers().at(LayerID::l2);
    log->clear();
    state->reconcileLayerSource(LayerID::l2);
    EXPECT_THAT(log->take(), ElementsAre("l2.video.setSource(none)", "l2.shader.load(none)"));
    EXPECT_EQ(state->layerNDIReceivers().at(LayerID::l2), receiver);
}

TEST_F(AppStateLayerSourcesTest, LayersOnOneNameShareOneReceiver)
{
    // Layers l1 and l3 select the same NDI name, so the second selection reuses the first
    // receiver.
    select(LayerID::l1, 4);
    select(LayerID::l3, 4);
    ASSERT_TRUE(state->layerNDIReceivers().contains(LayerID::l1));
    EXPECT_EQ(state->layerNDIReceivers().at(LayerID::l1), state->layerNDIReceivers().at(LayerID::l3));

    select(LayerID::l1, 0);
    // Drained so that a release, had one been queued, would already have run.
    drainRelease();
    EXPECT_FALSE(receiverDeaths.at("HOST (Camera)")->happened());
    EXPECT_TRUE(state->layerNDIReceivers().contains(LayerID::l3));

    const auto calls = log->calls();
    // The whole log since setup, not just the last step, shows a single make.
    EXPECT_EQ(std::ranges::count(calls, "ndi.make(HOST (Camera))"), 1);
}

TEST_F(AppStateLayerSourcesTest, ARemovedReceiverDiesOnTheReleaseQueue)
{
    select(LayerID::l4, 6);
    select(LayerID::l4, 1);
    drainRelease();
    EXPECT_TRUE(receiverDeaths.at("HOST (Other)")->happened());
    // The receiver's destructor ran on the thread named "kel.release".
    EXPECT_EQ(receiverDeaths.at("HOST (Other)")->threadName(), "kel.release");
}

TEST(AppStateRuntimeTest, WithoutARuntimeANetworkSlotLeavesNoEntry)
{
    // A local fixture because both discoveries must be replaced before make(); TestBody is
    // overridden only so the class can be instantiated.
    class Fixture : public AppStateFixture {
    public:
        void TestBody() override {}
        void run()
        {
            ndiDiscovery = std::make_shared<streams::NDISourceDiscovery>(streams::NDIRuntimeStatus::unavailable("none"));
            omtDiscovery = std::make_shared<streams::OMTSourceDiscovery>(streams::OMTRuntimeStatus::unavailable("none"));
            make();
            putInSlot(1, MediaAsset::ndi("HOST (Camera)"));
            putInSlot(2, MediaAsset::omt("omt://stage:6400"));
            // Raw addresses: channel 5 on layers 1 and 2, with values 1 and 2 in one batch.
            send({{{1, 5}, 1}, {{2, 5}, 2}});
            EXPECT_TRUE(state->layerNDIReceivers().empty());
            EXPECT_TRUE(state->layerOMTReceivers().empty());
            // receiverDeaths fills only when a factory runs, so empty means neither factory was
            // called.
            EXPECT_TRUE(receiverDeaths.empty());
        }
    } fixture;
    fixture.run();
}

TEST_F(AppStateLayerSourcesTest, PlaybackRatesFollowTheChannelsAndAlternateZero)
{
    struct Case {
        bool alternateZero;
        std::uint16_t playback;
        std::uint16_t mode;
        float rate;
        bool loop;
    };
    // With alternate zero on, playback 0 gives 1.0078125 instead of 0; 126 gives 1.0, 128 gives
    // 1.0078125 and 255 gives 2.0; mode 127 loops and 128 does not.
    const std::vector<Case> cases{
        {true, 0, 127, 1.0078125f, true},  {true, 0, 128, 1.0078125f, false}, {true, 126, 127, 1.0f, true},
        {true, 128, 128, 1.0078125f, false}, {true, 255, 127, 2.0f, true},    {false, 0, 127, 0.0f, true},
        {false, 0, 128, 0.0f, false},      {false, 126, 127, 1.0f, true},     {false, 128, 127, 1.0078125f, true},
        {false, 255, 128, 2.0f, false},
    };
    for (const auto& c : cases) {
        // The preference is set per case before the batch, since the table alternates it.
        preferences->alternateZeroMode.set(c.alternateZero);
        send({{{1, 7}, c.playback}, {{1, 8}, c.mode}});
        // Rates are applied explicitly after the batch, then read back from l1's source.
        state->applyPlaybackRates();
        EXPECT_EQ(video(LayerID::l1).rate(), c.rate) << c.alternateZero << " " << c.playback << " " << c.mode;
        EXPECT_EQ(video(LayerID::l1).loop(), c.loop) << c.alternateZero << " " << c.playback << " " << c.mode;
    }
}

TEST_F(AppStateLayerSourcesTest, PreviewSurfacesAttachAndDetach)
{
    auto surface = std::make_shared<rendering::MetalOutputSurface>();
    auto source = std::make_shared<RecordingShaderSource>("preview", log);

    state->attachShaderPreviewSurface(surface, source);  // no engine yet
    EXPECT_EQ(surface->shaderPreviewSource(), source);
    state->detachShaderPreviewSurface(surface);
    EXPECT_EQ(surface->shaderPreviewSource(), nullptr);
    // Without an engine the surface still gets its source, but nothing reaches the engine log.
    EXPECT_THAT(log->take(), IsEmpty());

    // attachEngine clears the log, so only the attach and detach below are checked.
    attachEngine();
    state->attachShaderPreviewSurface(surface, source);
    EXPECT_EQ(surface->shaderPreviewSource(), source);
    state->detachShaderPreviewSurface(surface);
    EXPECT_EQ(surface->shaderPreviewSource(), nullptr);
    EXPECT_THAT(log->take(), ElementsAre("engine.attachOutputSurface", "engine.detachOutputSurface"));
}

// A shader editor's preview session with the central state as its host: the
// session's own surface is attached fitted with its own source, and stopping
// ends its stage before detaching the surface.
TEST_F(AppStateLayerSourcesTest, APreviewSessionRunsThroughTheCentralState)
{
    attachEngine();
    auto session = shaders::ShaderPreviewSession::create(
        state, executor, {.vetting = std::make_shared<FakeShaderVetting>(),
                                .hosts = std::make_shared<test::FakeShaderFrameHosting>(),
                                .wallClock = nullptr,
                                .canvasSize = nullptr,
                                .loadExecutor = nullptr});
    const auto surface = session->outputSurface();
    EXPECT_EQ(surface->shaderPreviewSource(), session->shaderSource());
    EXPECT_EQ(surface->scalingModeOverride(), rendering::OutputScalingMode::fit);
    EXPECT_EQ(session->metalDevice(), state->renderEngine()->metalDevice());
    // Creating the session attaches its surface to the engine exactly once.
    EXPECT_THAT(log->take(), ElementsAre("engine.attachOutputSurface"));

    // Staged here so that stop() has a staged source to clear.
    state->setStagedShaderPreviewSource(session->shaderSource());
    log->clear();
    session->stop();
    EXPECT_EQ(state->stagedShaderPreviewSource().get(), nullptr);
    EXPECT_EQ(surface->shaderPreviewSource(), nullptr);
    // The staged source is cleared before the surface is detached.
    EXPECT_THAT(log->take(), ElementsAre("engine.clearStagedShaderPreviewSource", "engine.detachOutputSurface"));
}

TEST_F(AppStateLayerSourcesTest, OnlyTheStagedSourceItselfIsCleared)
{
    attachEngine();
    auto staged = std::make_shared<RecordingShaderSource>("staged", log);
    auto other = std::make_shared<RecordingShaderSource>("other", log);
    int changes = 0;
    auto counting = state->objectChanged().connect([&] { ++changes; });
    state->setStagedShaderPreviewSource(staged);
    // Reset so only changes from the two clear calls are counted.
    changes = 0;

    // A source other than the staged one leaves it in place, emits no change and makes no engine
    // call.
    state->clearStagedShaderPreviewSource(other);
    EXPECT_EQ(state->stagedShaderPreviewSource().get(), staged);
    EXPECT_EQ(changes, 0);
    EXPECT_THAT(log->take(), IsEmpty());

    state->clearStagedShaderPreviewSource(staged);
    EXPECT_EQ(state->stagedShaderPreviewSource().get(), nullptr);
    EXPECT_EQ(changes, 1);
    EXPECT_THAT(log->take(), ElementsAre("engine.clearStagedShaderPreviewSource"));
}

}  // namespace
}  // namespace kel::test
