#pragma once

#include "control/ControlStatePersisting.h"
#include "control/model/ControlValues.h"
#include "control/model/LayerControlModel.h"
#include "control/model/LayerID.h"
#include "control/model/MasterControlModel.h"
#include "library/ImportRefusal.h"
#include "library/LibraryImportPlanner.h"
#include "library/LibraryLayerStatus.h"
#include "library/LibraryStore.h"
#include "platform/MainTimer.h"
#include "platform/Observable.h"
#include "platform/SerialQueue.h"
#include "platform/RetriedSave.h"
#include "platform/Throttle.h"
#include "remote/model/RemoteControlApplying.h"
#include "rendering/model/LayerFrameSources.h"
#include "rendering/model/RenderStateStore.h"
#include "shaders/preview/ShaderPreviewHost.h"
#include "streams/model/NDIReceiverPool.h"
#include "streams/model/NDISourceDescriptor.h"
#include "streams/model/OMTReceiverPool.h"
#include "streams/model/OMTSourceDescriptor.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kel {
class DeferredRelease;
class MainExecutor;
class PixelBuffer;
}  // namespace kel
namespace kel::preferences {
class AppPreferences;
}
namespace kel::library {
class LibraryPersisting;
class LibrarySaver;
class ThumbnailWorker;
}  // namespace kel::library
namespace kel::rendering {
class MetalOutputSurface;
class RenderEngineControlling;
}  // namespace kel::rendering
namespace kel::shaders {
class ShaderFileStore;
}
namespace kel::streams {
class NDISourceDiscovery;
class OMTSourceDiscovery;
}  // namespace kel::streams

namespace kel::control {

struct SnapshotInputs;

// The one central state of the application: the authoritative master and
// layer channel values and their observable mirrors, the media library, each
// layer's live source (video, shader, NDI or OMT receiver), the hand-off to
// the two persistence stores and the render-snapshot pipeline. Remote batches
// change it through applyRemoteUpdates; every change that should reach the
// screen ends in requestRenderSnapshot, which builds an immutable snapshot on
// "kel.render.snapshot.builder" and stores it in the engine's RenderStateStore.
//
// Main thread only, no lock of its own: the live sources guard themselves and
// the builder works on copies. Owned by std::shared_ptr (made by create(), the
// observers hold it weakly); the composition root makes exactly one. shutdown()
// ends it; afterwards every operation does nothing.
class AppState final : public remote::RemoteControlApplying,
                       public shaders::ShaderPreviewHost,
                       public std::enable_shared_from_this<AppState> {
public:
    // Called on the builder queue right after each store; must not block.
    using SnapshotObserver = std::function<void(const rendering::RenderStateStore::Reading&)>;
    using VideoSourceFactory = std::function<std::shared_ptr<rendering::PlayableVideoSource>()>;
    using ShaderSourceFactory = std::function<std::shared_ptr<rendering::LoadableShaderSource>()>;
    using ReceiverMap = std::map<LayerID, std::shared_ptr<rendering::ReceiverFrameSource>>;

    struct Dependencies {
        // The process's one preferences store; outlives the central state.
        preferences::AppPreferences& preferences;
        std::shared_ptr<library::LibraryPersisting> persistence;
        std::shared_ptr<ControlStatePersisting> controlPersistence;
        std::shared_ptr<MainExecutor> mainExecutor;
        // Outlives the central state.
        MainTimer& mainTimer;
        std::shared_ptr<DeferredRelease> deferredRelease;
        // Null: the process-wide instances.
        std::shared_ptr<streams::NDISourceDiscovery> ndiDiscovery = nullptr;
        std::shared_ptr<streams::OMTSourceDiscovery> omtDiscovery = nullptr;
        // Null, or giving none: layers get no receivers.
        streams::ReceiverPool::Factory makeNDIReceiver = nullptr;
        streams::ReceiverPool::Factory makeOMTReceiver = nullptr;
        // One call per layer; a factory that gives none leaves the layer
        // without that kind of source.
        VideoSourceFactory makeVideoSource = nullptr;
        ShaderSourceFactory makeShaderSource = nullptr;
        SnapshotObserver snapshotStored = nullptr;
        // Null: no thumbnails or video probes are made.
        std::shared_ptr<library::ThumbnailWorker> thumbnails = nullptr;
        // Null: shader files are used where they lie and cannot be saved.
        std::shared_ptr<shaders::ShaderFileStore> shaderFiles = nullptr;
        // Where the built-in slides are looked up; empty: there are none.
        std::filesystem::path resourceFolder = {};
        // Library saves within this window after one are folded into one.
        std::chrono::milliseconds librarySaveInterval = std::chrono::milliseconds(250);
    };

    // Makes the state and runs its construction: zero values, sources for
    // each layer, the stored control values when retention is on, the
    // preference observers, then the layers' sources and playback. Requests
    // no snapshot (there is no engine yet).
    static std::shared_ptr<AppState> create(Dependencies dependencies);
    ~AppState() override;  // shutdown()
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    // Kept weakly. Hands over the canvas size and scaling mode current now
    // and requests the first snapshot. Null forgets the engine.
    void attachRenderEngine(const std::shared_ptr<rendering::RenderEngineControlling>& engine);

    // The stored value; 0 for an absent layer.
    ChannelValue value(LayerID layer, LayerChannel channel) const;

    // Writes every channel value through the control-state store at once; a
    // failed write is retried with a back-off and at shutdown().
    void saveControlState();
    // Makes the snapshot the current control values (mirrors included).
    // Stray keys are ignored; a layer listed twice takes its last entry.
    void applyPersistedControlSnapshot(const PersistedControlSnapshot& snapshot);
    // A save on the leading and trailing edge of 250 ms, written only while
    // retention is on when it fires.
    void requestControlStateSave();

    // The library's slot operations. Slot numbers outside 1–255 change
    // nothing (assignAsset logs them). Each change ends in
    // finishLibraryChange(): save, reconcile l1…l4, playback, snapshot.
    // Thumbnails and video probes arrive later on the main thread and are
    // applied only while their slot still holds the asset they were made for.
    void finishLibraryChange();
    // One file into one slot; shader files are copied into the managed folder.
    // A shader file over the size limit is refused before anything of it is
    // read: the slot stays as it was and the refusal is returned.
    std::optional<library::ImportRefusal> assignAsset(int slot, const std::filesystem::path& file);
    // A shader outside the managed folder as its managed copy; anything else,
    // or a shader whose copy failed, unchanged.
    rendering::MediaAsset importCopy(rendering::MediaAsset asset);
    // A planned import of several files; unsupported files are skipped, and
    // shader files over the size limit refused as by assignAsset.
    std::vector<library::ImportRefusal> importPlacements(
        const std::vector<library::LibraryImportPlanner::Placement>& placements);
    // Requests a save: at once, or folded into the next one within the save
    // interval. Nothing after shutdown().
    void saveLibrary();
    // Puts the slot's built-in slide back (no save, no reconcile); false when
    // it has none.
    bool restoreBuiltInSlide(int slot);
    // Empties all 255 slots; the slides return at the next start.
    void clearLibrary();
    // Empties a slot, or puts its built-in slide back.
    void clearSlot(int slot);
    // Exchanges two slots with their thumbnails and video durations.
    void swapSlots(int source, int target);

    // Network sources and shader text, for the source windows and the shader
    // editor. An NDI or OMT source keeps the slot's thumbnail until one is
    // made from `previewFrame` (which is only read, on a worker).
    void assignNDISource(std::optional<streams::NDISourceDescriptor> descriptor,
                         std::shared_ptr<const PixelBuffer> previewFrame, int slot);
    void assignOMTSource(std::optional<streams::OMTSourceDescriptor> descriptor,
                         std::shared_ptr<const PixelBuffer> previewFrame, int slot);
    // The slot's shader text exactly as stored, when it is a regular file
    // within the size limit holding valid UTF-8; none otherwise (no message).
    std::optional<std::string> shaderSourceText(int slot) const;
    // Why the slot's shader file is not read: its size is over the limit
    // ("The shader is too large: …"); none otherwise.
    std::optional<std::string> shaderSourceRefusal(int slot) const;
    // The slot's shader file when it lies in the managed folder.
    std::optional<std::filesystem::path> managedShaderURL(int slot) const;
    // Writes the text into the slot's managed shader file, or into a new
    // managed file when there is none or it could not be read as text, and
    // assigns it to the slot. A file outside the managed folder is never
    // written. False, with the library unchanged, when that fails.
    bool saveShaderSource(std::string_view text, int slot);

    // Slot number → resource name of the built-in slides (254, 255).
    static const std::map<int, std::string>& builtInSlides();
    // <resources>/Slides/<name>.png, else <resources>/<name>.png, when a
    // regular file; none for slots without a slide.
    std::optional<std::filesystem::path> builtInSlideURL(int slot) const;

    // Stores the values that changed, then updates sources, playback, the
    // saved state and the snapshot once per batch.
    void applyRemoteUpdates(const std::vector<remote::RemoteControlValueUpdate>& updates) override;

    // Brings the layer's live objects in step with the slot its
    // librarySelect names.
    void reconcileLayerSource(LayerID layer);
    // Hands each video source its rate and loop flag.
    void applyPlaybackRates();

    // Shader preview of an editor window: the surface draws `source` instead
    // of the canvas while attached.
    void attachShaderPreviewSurface(const std::shared_ptr<rendering::MetalOutputSurface>& surface,
                                    const std::shared_ptr<rendering::ShaderFrameSource>& source) override;
    void detachShaderPreviewSurface(const std::shared_ptr<rendering::MetalOutputSurface>& surface) override;
    // Sets the staged preview (emitting objectChanged first); for the shader
    // editor.
    void setStagedShaderPreviewSource(std::shared_ptr<rendering::ShaderFrameSource> source);
    // Clears the staged preview only when it is this very source.
    void clearStagedShaderPreviewSource(const std::shared_ptr<rendering::ShaderFrameSource>& source) override;
    // The attached engine's GL context, for a preview's view; null without
    // an engine.
    std::shared_ptr<gfx::GlContext> renderEngineDevice() const override;

    // Nothing without an engine; marks a rebuild while a build runs;
    // otherwise starts one.
    void requestRenderSnapshot();
    void pushRenderSnapshot();
    // Main thread, after a build was stored.
    void finishRenderSnapshotPush();

    // Drops the observers, writes a pending save, forgets the engine, lets a
    // running build finish and joins the builder, stops the video sources and
    // hands every live source to DeferredRelease. Idempotent.
    void shutdown();

    // Read access for the windows, tools and tests.
    const MasterState& masterState() const { return m_masterState; }
    const std::map<LayerID, LayerState>& layerStates() const { return m_layerStates; }
    MasterControlModel& masterControlModel() { return m_masterControlModel; }
    LayerControlModel& layerControlModel(LayerID layer) { return *m_layerControlModels.at(layer); }
    library::LibraryStore& libraryStore() { return m_libraryStore; }
    library::LibraryLayerStatus& libraryLayerStatus() { return m_libraryLayerStatus; }
    const std::shared_ptr<streams::NDISourceDiscovery>& ndiDiscovery() const { return m_ndiDiscovery; }
    const std::shared_ptr<streams::OMTSourceDiscovery>& omtDiscovery() const { return m_omtDiscovery; }
    streams::NDIReceiverPool& ndiReceiverPool() { return m_ndiReceiverPool; }
    streams::OMTReceiverPool& omtReceiverPool() { return m_omtReceiverPool; }
    preferences::AppPreferences& preferences() { return m_preferences; }
    const std::shared_ptr<library::LibraryPersisting>& persistence() const { return m_persistence; }
    const std::shared_ptr<ControlStatePersisting>& controlPersistence() const { return m_controlPersistence; }
    Observable<std::shared_ptr<rendering::ShaderFrameSource>>& stagedShaderPreviewSource()
    {
        return m_stagedShaderPreviewSource;
    }
    const std::map<LayerID, std::shared_ptr<rendering::PlayableVideoSource>>& layerMediaSources() const
    {
        return m_layerMediaSources;
    }
    const std::map<LayerID, std::shared_ptr<rendering::LoadableShaderSource>>& layerShaderSources() const
    {
        return m_layerShaderSources;
    }
    const ReceiverMap& layerNDIReceivers() const { return m_layerNDIReceivers; }
    const ReceiverMap& layerOMTReceivers() const { return m_layerOMTReceivers; }
    bool isSnapshotPushInFlight() const { return m_isSnapshotPushInFlight; }
    bool snapshotPushNeedsRebuild() const { return m_snapshotPushNeedsRebuild; }
    std::shared_ptr<rendering::RenderEngineControlling> renderEngine() const { return m_renderEngine.lock(); }
    SerialQueue& snapshotBuildQueue() { return m_snapshotBuildQueue; }
    // Emitted before the published property changes.
    Signal<>& objectChanged() { return m_objectChanged; }

private:
    explicit AppState(Dependencies dependencies);
    void construct();
    void installObservers();
    void applyLayerPlayback(LayerID layer);
    void removeReceiver(ReceiverMap& receivers, LayerID layer);
    void setReceiver(ReceiverMap& receivers, LayerID layer, std::shared_ptr<rendering::ReceiverFrameSource> receiver);
    std::shared_ptr<SnapshotInputs> copySnapshotInputs() const;
    void fileThumbnailTask(rendering::MediaAsset asset, int slot);
    void videoProbeTask(std::filesystem::path file, int slot);
    void networkThumbnailTask(std::shared_ptr<const PixelBuffer> frame, rendering::MediaAsset asset, int slot);
    // Construction step 16: the slides, then the stored records; one save.
    void restoreLibrary();
    // The control values through the store; the write behind saveControlState().
    Result<void> writeControlState();
    void seedBuiltInSlides();

    // In the order of the central state's fields; the builder queue is joined
    // in shutdown() before any of them goes.
    MasterState m_masterState;
    std::map<LayerID, LayerState> m_layerStates;
    Observable<std::shared_ptr<rendering::ShaderFrameSource>> m_stagedShaderPreviewSource;
    library::LibraryStore m_libraryStore;
    std::shared_ptr<streams::NDISourceDiscovery> m_ndiDiscovery;
    streams::NDIReceiverPool m_ndiReceiverPool;
    std::shared_ptr<streams::OMTSourceDiscovery> m_omtDiscovery;
    streams::OMTReceiverPool m_omtReceiverPool;
    MasterControlModel m_masterControlModel;
    std::map<LayerID, std::unique_ptr<LayerControlModel>> m_layerControlModels;
    library::LibraryLayerStatus m_libraryLayerStatus;
    preferences::AppPreferences& m_preferences;
    std::shared_ptr<library::LibraryPersisting> m_persistence;
    std::shared_ptr<ControlStatePersisting> m_controlPersistence;
    std::shared_ptr<MainExecutor> m_mainExecutor;
    MainTimer& m_mainTimer;
    std::shared_ptr<DeferredRelease> m_deferredRelease;
    VideoSourceFactory m_makeVideoSource;
    ShaderSourceFactory m_makeShaderSource;
    SnapshotObserver m_snapshotStored;
    bool m_isSnapshotPushInFlight = false;
    bool m_snapshotPushNeedsRebuild = false;
    std::map<LayerID, std::shared_ptr<rendering::PlayableVideoSource>> m_layerMediaSources;
    std::map<LayerID, std::shared_ptr<rendering::LoadableShaderSource>> m_layerShaderSources;
    ReceiverMap m_layerNDIReceivers;
    ReceiverMap m_layerOMTReceivers;
    std::weak_ptr<rendering::RenderEngineControlling> m_renderEngine;
    Subscription m_retainStateObserver;
    Subscription m_alternateZeroModeObserver;
    Subscription m_dmxPersonalityObserver;
    Subscription m_canvasSizeObserver;
    Subscription m_scalingModeObserver;
    Signal<> m_objectChanged;
    RetriedSave m_controlStateWrite;
    Throttle m_controlStateSave;
    std::shared_ptr<library::ThumbnailWorker> m_thumbnails;
    std::shared_ptr<shaders::ShaderFileStore> m_shaderFiles;
    std::filesystem::path m_resourceFolder;
    std::unique_ptr<library::LibrarySaver> m_librarySaver;  // null without persistence
    bool m_shutDown = false;
    SerialQueue m_snapshotBuildQueue;
};

}  // namespace kel::control
