#pragma once

#include "control/AppState.h"
#include "platform/AppPaths.h"
#include "platform/MediaClock.h"
#include "platform/Observable.h"
#include "platform/UserDefaults.h"
#include "remote/SACNRemoteInputAdapter.h"
#include "rendering/RenderEngine.h"
#include "rendering/model/RenderScaleTier.h"
#include "shaders/source/ShaderMediaSource.h"
#include "platform/SerialQueue.h"
#include "shaders/host/ShaderHostService.h"
#include "shaders/vet/ShaderVetService.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace kel {
class DeferredRelease;
class MainExecutor;
class MainTimer;
}  // namespace kel
namespace kel::control {
class ControlStatePersistenceStore;
}
namespace kel::library {
class ImportedFileStore;
class LibraryPersistenceStore;
class ThumbnailWorker;
}  // namespace kel::library
namespace kel::remote {
class RemoteInputCoordinator;
}
namespace kel::rendering {
class MetalOutputSurface;
}
namespace kel::shaders {
class ShaderFileStore;
}
namespace kel::sacn {
class SocketHub;
}
namespace kel::shaders {
class ShaderThumbnailRenderer;
}
namespace kel::streams {
class FrameTapHost;
class StreamOutputController;
}

namespace kel::preferences {
class AppPreferences;
}
namespace kel::app {

// The windowless part of the composition root: preferences, the two
// persistence stores, the central state, the render engine and the main
// output surface, the sACN adapter and the remote-input coordinator, the
// network stream output. The application puts its windows beside it; the
// headless tool, the benchmarks and the end-to-end tests use it alone.
//
// Made, used and shut down on the main thread. shutdown() stops and joins
// every thread it started, in an order where nothing is used after it went.
class ServerCore {
public:
    struct Options {
        AppPaths paths = AppPaths::fromEnvironment();
        // Null: the JSON store in the configuration folder.
        std::unique_ptr<UserDefaults> defaults;
        // Both required; the timer outlives the core.
        std::shared_ptr<MainExecutor> mainExecutor;
        std::shared_ptr<MainTimer> mainTimer;
        // Null: the EGL surfaceless context.
        rendering::RenderEngine::ContextFactory contextFactory;
        // Null: a hub of the core's own on 0.0.0.0:5568 following the
        // interfaces, shut down with the core.
        std::shared_ptr<sacn::SocketHub> sacnHub;
        // Empty members take the real ones; receivers on the core's hub.
        remote::SACNRemoteInputAdapter::Dependencies adapterDependencies;
        // Null: one steady clock for the engine and the video sources.
        std::shared_ptr<const MediaClock> mediaClock;
        // Tests tick the engine by hand.
        bool startRenderTimer = true;
        // Benchmarks hold a tier.
        std::optional<rendering::RenderScaleTier> heldScaleTier;
        control::AppState::SnapshotObserver snapshotStored;
        // Empty: "kelvarin-shader-vet" beside the running executable.
        std::filesystem::path shaderVetHelper;
        // Empty: "kelvarin-shader-host" beside the running executable; it
        // draws the shader sources' frames.
        std::filesystem::path shaderHostHelper;
        // How the shader hosts are scheduled (tests give each host a group
        // of its own).
        shaders::ShaderHostPriorityPolicy shaderHostPriority;
        // Deadlines and cache limits of the vet service (tests); its helper
        // path is shaderVetHelper.
        shaders::ShaderVetService::Options shaderVetOptions;
        // Runs once the network stream output is made, before the central
        // state attaches the engine and the engine starts: what the
        // application makes here (the external output, whose native
        // resolution may set the canvas size, and the software updates) is
        // in place before the first frame.
        std::function<void(ServerCore&)> beforeEngineStarts;
    };

    explicit ServerCore(Options options);
    ~ServerCore();  // shutdown()
    ServerCore(const ServerCore&) = delete;
    ServerCore& operator=(const ServerCore&) = delete;

    preferences::AppPreferences& preferences() { return *m_preferences; }
    // The store under the preferences; the updater keeps its own keys there.
    UserDefaults& userDefaults() { return *m_defaults; }
    const std::shared_ptr<control::AppState>& appState() const { return m_appState; }
    const std::shared_ptr<rendering::RenderEngine>& renderEngine() const { return m_renderEngine; }
    const std::shared_ptr<rendering::MetalOutputSurface>& mainOutputSurface() const { return m_mainOutputSurface; }
    const std::shared_ptr<sacn::SocketHub>& sacnHub() const { return m_sacnHub; }
    const std::shared_ptr<remote::SACNRemoteInputAdapter>& sacnAdapter() const { return m_sacnAdapter; }
    const std::shared_ptr<remote::RemoteInputCoordinator>& remoteInputCoordinator() const
    {
        return m_remoteInputCoordinator;
    }
    streams::StreamOutputController& streamOutputController() { return *m_streamOutputController; }
    const std::shared_ptr<DeferredRelease>& deferredRelease() const { return m_deferredRelease; }
    // Checks every new shader program in a helper process, started at the
    // first request: an application without shaders starts none.
    const std::shared_ptr<shaders::ShaderVetService>& shaderVetService() const { return m_shaderVetService; }
    const std::shared_ptr<shaders::ShaderHostService>& shaderHostService() const { return m_shaderHostService; }
    // For the library's thumbnail generator: shader thumbnails drawn by the
    // vet service's helper.
    const std::shared_ptr<shaders::ShaderThumbnailRenderer>& shaderThumbnailRenderer() const
    {
        return m_shaderThumbnailRenderer;
    }
    // What every shader source of the application is made with (layers and
    // the editor's previews).
    shaders::ShaderMediaSource::Options shaderSourceOptions() const { return m_shaderSourceOptions; }
    const std::shared_ptr<MainExecutor>& mainExecutor() const { return m_mainExecutor; }
    MainTimer& mainTimer() { return *m_mainTimer; }
    const AppPaths& paths() const { return m_paths; }
    const std::shared_ptr<library::ThumbnailWorker>& thumbnailWorker() const { return m_thumbnailWorker; }
    const std::shared_ptr<shaders::ShaderFileStore>& shaderFileStore() const { return m_shaderFileStore; }
    // Where dropped data without a file is kept, for the library window.
    const std::shared_ptr<library::ImportedFileStore>& importedFileStore() const { return m_importedFileStore; }

    // Stops and releases everything in an order where nothing is used after
    // it went: network output, sACN input (coordinator, adapter, hub), the
    // central state (pending saves are written, a running build finishes),
    // the shader vet service (its helper reaped), the library's thumbnail
    // worker (queued thumbnails dropped), the engine, the rest, and the
    // release queue last. Idempotent. Waits for the render thread at most
    // RenderEngine::kStopLimit and for a picture decode at most
    // RenderEngine::kDecodeStopLimit (see renderThreadLeftRunning).
    void shutdown();
    // After shutdown(): the render thread did not stop in time (stuck in a
    // GL call), or a picture decode that cannot be cut did not, and was left
    // running with what it uses. Everything else was
    // shut down and saved; the process must then end with _exit, without
    // tearing down the GL platform or the windowing system under that
    // thread.
    bool renderThreadLeftRunning() const { return m_renderThreadLeftRunning; }

private:
    AppPaths m_paths;
    std::shared_ptr<MainExecutor> m_mainExecutor;
    std::shared_ptr<MainTimer> m_mainTimer;
    bool m_shutDown = false;
    bool m_renderThreadLeftRunning = false;

    std::shared_ptr<DeferredRelease> m_deferredRelease;
    std::shared_ptr<shaders::ShaderVetService> m_shaderVetService;
    std::shared_ptr<shaders::ShaderHostService> m_shaderHostService;
    // Layer shader files are read and translated here, never on the main
    // thread.
    std::shared_ptr<SerialQueue> m_shaderLoadQueue;
    std::shared_ptr<shaders::ShaderThumbnailRenderer> m_shaderThumbnailRenderer;
    shaders::ShaderMediaSource::Options m_shaderSourceOptions;
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<preferences::AppPreferences> m_preferences;
    // The canvas size the shader sources are vetted at, copied on the main
    // thread whenever a side changes: file loads read it on the load queue,
    // where the preferences must not be read.
    class CanvasSizeCopy;
    std::shared_ptr<CanvasSizeCopy> m_shaderCanvasSize;
    Subscription m_shaderCanvasWidthCopy;
    Subscription m_shaderCanvasHeightCopy;
    std::shared_ptr<library::LibraryPersistenceStore> m_libraryStore;
    std::shared_ptr<library::ThumbnailWorker> m_thumbnailWorker;
    std::shared_ptr<shaders::ShaderFileStore> m_shaderFileStore;
    std::shared_ptr<library::ImportedFileStore> m_importedFileStore;
    std::shared_ptr<control::ControlStatePersistenceStore> m_controlStateStore;
    std::shared_ptr<control::AppState> m_appState;
    std::shared_ptr<rendering::RenderEngine> m_renderEngine;
    std::shared_ptr<rendering::MetalOutputSurface> m_mainOutputSurface;
    std::shared_ptr<sacn::SocketHub> m_sacnHub;
    std::shared_ptr<remote::SACNRemoteInputAdapter> m_sacnAdapter;
    std::shared_ptr<remote::RemoteInputCoordinator> m_remoteInputCoordinator;
    std::unique_ptr<streams::FrameTapHost> m_streamTapHost;
    std::shared_ptr<streams::StreamOutputController> m_streamOutputController;
};

}  // namespace kel::app
