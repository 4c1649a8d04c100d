/*
 * Builds a central AppState over fakes and recording sources, and gives the tests helpers to drive
 * it. make() wires the dependencies: receiver factories that log and keep a death record for each
 * receiver, video and shader factories that name sources after layers in the order they are asked
 * for, and a snapshot observer that counts builds. The other helpers push remote updates and
 * library slots into the state, or wait on the snapshot pipeline or the release queue. Teardown
 * shuts down and drops the state first, then the release queue.
 */
#include "control/appstate/AppStateFixture.h"

#include <chrono>
#include <fmt/format.h>
#include <future>

namespace kel::test {

using control::LayerID;

AppStateFixture::AppStateFixture()
    : preferences(std::make_unique<preferences::AppPreferences>(defaults))
{
}

AppStateFixture::~AppStateFixture()
{
    // state is still null when a test never called make().
    if (state)
        state->shutdown();
    state.reset();
    // Stopped last, after the state is dropped, so the queue still runs while the state lets go of
    // its objects.
    release->shutdown();
}

void AppStateFixture::make()
{
    // The first video source asked for is named l1, then l2, l3 and l4.
    auto layerNames = std::make_shared<std::vector<std::string>>(
        std::vector<std::string>{"l4", "l3", "l2", "l1"});  // popped from the back
    // A separate copy, so video and shader factories pop their names independently.
    auto shaderNames = std::make_shared<std::vector<std::string>>(*layerNames);
    // One factory per kind; the captured kind makes the log read "ndi.make(key)" or
    // "omt.make(key)".
    auto receiverFactory = [this](std::string kind) {
        return [this, kind](const std::string& key) -> std::shared_ptr<rendering::ReceiverFrameSource> {
            // Runs before anything is logged or made, so a test can inspect the state's receiver
            // maps at that moment.
            if (onReceiverMade)
                onReceiverMade(kind, key);
            log->add(fmt::format("{}.make({})", kind, key));
            auto died = std::make_shared<DestructionRecord>();
            // A later receiver of the same key replaces the earlier death record.
            receiverDeaths[key] = died;
            auto receiver = std::make_shared<RecordingReceiver>(key, log, died);
            if (const auto frame = receiverFrames.find(key); frame != receiverFrames.end())
                receiver->setFrame(frame->second);
            return receiver;
        };
    };
    // A set `persistence` takes the place of the fake library persistence.
    control::AppState::Dependencies dependencies{
        .preferences = *preferences,
        .persistence = persistence ? persistence : libraryPersistence,
        .controlPersistence = controlStore,
        .mainExecutor = executor,
        .mainTimer = timer,
        .deferredRelease = release,
        .ndiDiscovery = ndiDiscovery,
        .omtDiscovery = omtDiscovery,
        .makeNDIReceiver = receiverFactory("ndi"),
        .makeOMTReceiver = receiverFactory("omt"),
        .makeVideoSource =
            [this, layerNames]() -> std::shared_ptr<rendering::PlayableVideoSource> {
            const std::string layer = layerNames->back();
            layerNames->pop_back();
            log->add("make " + layer + ".video");
            auto made = std::make_shared<RecordingVideoSource>(layer + ".video", log);
            // The digit after "l" becomes the layer: "l3" gives '3' - '0' = 3.
            videos[static_cast<LayerID>(layer[1] - '0')] = made;
            return made;
        },
        .makeShaderSource =
            [this, shaderNames]() -> std::shared_ptr<rendering::LoadableShaderSource> {
            const std::string layer = shaderNames->back();
            shaderNames->pop_back();
            log->add("make " + layer + ".shader");
            return std::make_shared<RecordingShaderSource>(layer + ".shader", log);
        },
        .snapshotStored =
            [this](const rendering::RenderStateStore::Reading& reading) {
                // Counted even when no test observer is set.
                ++storedCount;
                if (snapshotStored)
                    snapshotStored(reading);
            },
        .thumbnails = thumbnails,
        .shaderFiles = shaderFiles,
        .resourceFolder = resourceFolder,
        .librarySaveInterval = librarySaveInterval,
    };
    state = control::AppState::create(std::move(dependencies));
}

void AppStateFixture::attachEngine()
{
    state->attachRenderEngine(engine);
    // The attach may start snapshot work; it is settled before the log is cleared so tests only
    // see their own calls.
    settleSnapshots();
    log->clear();
}

RecordingVideoSource& AppStateFixture::video(LayerID layer)
{
    // at() throws for a layer whose video source was never made.
    return *videos.at(layer);
}

void AppStateFixture::send(const std::vector<remote::RemoteControlValueUpdate>& batch)
{
    state->applyRemoteUpdates(batch);
}

void AppStateFixture::sendLayer(LayerID layer, control::LayerChannel channel, std::uint16_t value)
{
    send({{{control::rawValue(layer), control::rawValue(channel)}, value}});
}

void AppStateFixture::putInSlot(int slot, rendering::MediaAsset asset)
{
    state->libraryStore().setAsset(std::move(asset), std::nullopt, slot);
}

void AppStateFixture::settleSnapshots()
{
    // Each round waits for the build queue by syncing an empty task, then runs what the build
    // posted to the main executor; it stops once no push is in flight, failing after 10000 rounds.
    for (int round = 0; round < 10000; ++round) {
        state->snapshotBuildQueue().sync([] {});
        executor->drain();
        if (!state->isSnapshotPushInFlight())
            return;
    }
    FAIL() << "the snapshot pipeline never went idle";
}

void AppStateFixture::drainRelease()
{
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    // A marker whose deleter fulfils the promise; once the queue drops it, whatever was handed
    // over before it has been dropped too.
    release->release(std::shared_ptr<const void>(new int(0), [done](const int* marker) {
        delete marker;
        done->set_value();
    }));
    // Fails the test after 60 seconds instead of hanging forever.
    ASSERT_EQ(finished.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the release queue hangs";
}

int AppStateFixture::builds() const
{
    return storedCount.load();
}

}  // namespace kel::test
