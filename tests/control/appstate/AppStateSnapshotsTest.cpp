// The snapshot pipeline: one build at a time, one pending, off the main
// thread, with replaced snapshots released on the release queue.
#include "control/appstate/AppStateFixture.h"
#include "support/ThreadName.h"

#include <gmock/gmock.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

namespace kel::test {
namespace {

using control::LayerChannel;
using control::LayerID;

class AppStateSnapshotsTest : public AppStateFixture {};

TEST_F(AppStateSnapshotsTest, RequestsDuringABuildCollapseIntoOneMoreBuildWithTheLastValues)
{
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();
    std::mutex threadsMutex;
    std::vector<std::string> builderThreads;
    std::vector<std::thread::id> builderIDs;
    snapshotStored = [&](const rendering::RenderStateStore::Reading&) {
        {
            std::lock_guard lock(threadsMutex);
            builderThreads.push_back(currentThreadName());
            builderIDs.push_back(std::this_thread::get_id());
        }
        opened.wait_for(std::chrono::seconds(60));  // the first build holds here until the batches are in
    };
    make();
    state->attachRenderEngine(engine);
    ASSERT_TRUE(state->isSnapshotPushInFlight());

    for (std::uint16_t i = 1; i <= 10; ++i)
        sendLayer(LayerID::l1, LayerChannel::intensity, static_cast<std::uint16_t>(i * 20));
    EXPECT_TRUE(state->snapshotPushNeedsRebuild());
    open.set_value();
    settleSnapshots();

    EXPECT_EQ(builds(), 2);
    const auto reading = engine->stateStore()->read();
    EXPECT_EQ(reading.version, 2u);
    EXPECT_DOUBLE_EQ(reading.snapshot->layers.at(LayerID::l1).intensity, 200.0 / 255.0);
    std::lock_guard lock(threadsMutex);
    EXPECT_THAT(builderThreads, ::testing::Each(std::string("kel.render.snap")));
    EXPECT_THAT(builderIDs, ::testing::Each(::testing::Ne(std::this_thread::get_id())));
}

TEST_F(AppStateSnapshotsTest, WithTheEngineGoneNothingIsBuilt)
{
    make();
    attachEngine();
    const int before = builds();
    engine.reset();
    sendLayer(LayerID::l1, LayerChannel::intensity, 9);
    EXPECT_FALSE(state->isSnapshotPushInFlight());
    state->pushRenderSnapshot();
    EXPECT_FALSE(state->isSnapshotPushInFlight());
    settleSnapshots();
    EXPECT_EQ(builds(), before);
}

TEST_F(AppStateSnapshotsTest, ASourceHeldLastByAReplacedSnapshotDiesOnTheReleaseQueue)
{
    // Once armed, a build holds after its store, while the job still has the
    // snapshot it replaced, until the gate opens.
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    std::atomic<bool> armed{false};
    snapshotStored = [&](const rendering::RenderStateStore::Reading&) {
        if (armed)
            opened.wait_for(std::chrono::seconds(60));
    };
    make();
    putInSlot(1, rendering::MediaAsset::ndi("HOST (Camera)"));
    attachEngine();
    sendLayer(LayerID::l1, LayerChannel::librarySelect, 1);
    settleSnapshots();

    armed = true;
    sendLayer(LayerID::l1, LayerChannel::librarySelect, 0);  // the layer lets go; a build replaces the snapshot
    drainRelease();
    EXPECT_FALSE(receiverDeaths.at("HOST (Camera)")->happened());
    gate.set_value();
    settleSnapshots();
    drainRelease();
    ASSERT_TRUE(receiverDeaths.at("HOST (Camera)")->happened());
    EXPECT_EQ(receiverDeaths.at("HOST (Camera)")->threadName(), "kel.release");
}

TEST_F(AppStateSnapshotsTest, ShutdownLetsARequestedBuildFinish)
{
    make();
    attachEngine();
    sendLayer(LayerID::l2, LayerChannel::intensity, 255);
    state->shutdown();
    EXPECT_EQ(storedVersion(), 2u);
    executor->drain();  // the completion finds the state shut down
    sendLayer(LayerID::l2, LayerChannel::intensity, 1);
    executor->drain();
    EXPECT_EQ(storedVersion(), 2u);
}

}  // namespace
}  // namespace kel::test
