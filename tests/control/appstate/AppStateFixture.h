#pragma once

#include "preferences/AppPreferences.h"
#include "control/AppState.h"
#include "platform/DeferredRelease.h"
#include "platform/MainExecutor.h"
#include "platform/MainTimer.h"
#include "platform/MemoryUserDefaults.h"
#include "remote/model/CanonicalControlAddress.h"
#include "streams/model/NDISourceDiscovery.h"
#include "streams/model/OMTSourceDiscovery.h"
#include "support/appstate/CallLog.h"
#include "support/appstate/FakePersistence.h"
#include "support/appstate/FakeRenderEngine.h"
#include "support/appstate/RecordingSources.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kel::test {

// A central state over fakes: recording sources named "l1.video",
// "l1.shader", …, receivers made by factories that log "ndi.make(<name>)" and
// "omt.make(<address>)", a fake engine, a manual executor and timer. Call
// make() after adjusting the defaults or the stored control state.
class AppStateFixture : public ::testing::Test {
protected:
    AppStateFixture();
    ~AppStateFixture() override;

    void make();
    // The fake engine, attached; the log is cleared afterwards.
    void attachEngine();

    RecordingVideoSource& video(control::LayerID layer);
    void send(const std::vector<remote::RemoteControlValueUpdate>& batch);
    void sendLayer(control::LayerID layer, control::LayerChannel channel, std::uint16_t value);
    void putInSlot(int slot, rendering::MediaAsset asset);
    // Drains the main executor until the pipeline is idle; the builder is
    // waited for through its own queue.
    void settleSnapshots();
    std::uint64_t storedVersion() const { return engine->stateStore()->read().version; }
    int builds() const;
    // Waits until everything handed to the release queue so far is dropped.
    void drainRelease();

    MemoryUserDefaults defaults;
    std::unique_ptr<preferences::AppPreferences> preferences;
    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
    ManualMainTimer timer;
    std::shared_ptr<DeferredRelease> release = std::make_shared<DeferredRelease>();
    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    std::shared_ptr<FakeControlStatePersistence> controlStore = std::make_shared<FakeControlStatePersistence>();
    std::shared_ptr<FakeLibraryPersistence> libraryPersistence = std::make_shared<FakeLibraryPersistence>();
    // The library dependencies make() hands over; a set `persistence` takes
    // the place of the fake.
    std::shared_ptr<library::LibraryPersisting> persistence;
    std::shared_ptr<library::ThumbnailWorker> thumbnails;
    std::shared_ptr<shaders::ShaderFileStore> shaderFiles;
    std::filesystem::path resourceFolder;
    std::chrono::milliseconds librarySaveInterval{250};
    std::shared_ptr<streams::NDISourceDiscovery> ndiDiscovery =
        std::make_shared<streams::NDISourceDiscovery>(streams::NDIRuntimeStatus::available());
    std::shared_ptr<streams::OMTSourceDiscovery> omtDiscovery =
        std::make_shared<streams::OMTSourceDiscovery>(streams::OMTRuntimeStatus::available());
    // Receivers made so far, by key, with where they died.
    std::map<std::string, std::shared_ptr<DestructionRecord>> receiverDeaths;
    // The frame a new receiver of a key holds from the start.
    std::map<std::string, std::shared_ptr<const PixelBuffer>> receiverFrames;
    std::map<control::LayerID, std::shared_ptr<RecordingVideoSource>> videos;
    // Called with "ndi" or "omt" and the key before a receiver is made.
    std::function<void(const std::string&, const std::string&)> onReceiverMade;
    std::shared_ptr<FakeRenderEngine> engine = std::make_shared<FakeRenderEngine>(log);
    std::atomic<int> storedCount{0};
    control::AppState::SnapshotObserver snapshotStored;
    std::shared_ptr<control::AppState> state;
};

}  // namespace kel::test
