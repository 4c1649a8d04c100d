#include "app/core/ServerCore.h"

#include "preferences/AppPreferences.h"
#include "control/ControlStatePersistenceStore.h"
#include "library/ImportedFileStore.h"
#include "library/ThumbnailWorker.h"
#include "library/persistence/LibraryPersistenceStore.h"
#include "library/thumbnails/ThumbnailGenerator.h"
#include "platform/DeferredRelease.h"
#include "platform/JsonUserDefaults.h"
#include "platform/MainExecutor.h"
#include "platform/MainTimer.h"
#include "platform/gfx/EglSurfacelessContext.h"
#include "platform/sacn/SocketHub.h"
#include "remote/RemoteInputCoordinator.h"
#include "remote/SACNUniverseDiagnosticsReceiver.h"
#include "shaders/files/ShaderFileStore.h"
#include "rendering/LayerMediaSource.h"
#include "rendering/MetalOutputSurface.h"
#include "shaders/thumbnails/ShaderThumbnailRenderer.h"
#include "streams/FrameTapHost.h"
#include "streams/NDIReceiverFactory.h"
#include "streams/NdiReleaseHook.h"
#include "streams/OMTReceiverFactory.h"
#include "streams/StreamOutputController.h"
#include "streams/model/NDISourceDiscovery.h"
#include "streams/model/OMTSourceDiscovery.h"

#include <mutex>
#include <stdexcept>

namespace kel::app {

// Written on the main thread, read on any.
class ServerCore::CanvasSizeCopy {
public:
    void setWidth(int width)
    {
        std::lock_guard lock(m_lock);
        m_size.first = width;
    }
    void setHeight(int height)
    {
        std::lock_guard lock(m_lock);
        m_size.second = height;
    }
    std::pair<int, int> get() const
    {
        std::lock_guard lock(m_lock);
        return m_size;
    }

private:
    mutable std::mutex m_lock;
    std::pair<int, int> m_size;
};

ServerCore::ServerCore(Options options)
    : m_paths(std::move(options.paths))
    , m_mainExecutor(std::move(options.mainExecutor))
    , m_mainTimer(std::move(options.mainTimer))
    , m_defaults(std::move(options.defaults))
{
    if (!m_mainExecutor || !m_mainTimer)
        throw std::invalid_argument("ServerCore needs a main executor and a main timer");

    // First made, last shut down: everything below may hand it references.
    m_deferredRelease = std::make_shared<DeferredRelease>();
    // Before anything is received: a receiver's last frame may be dropped on
    // the render thread, and its teardown must not run there.
    streams::installNdiReleaseHook(m_deferredRelease);
    const std::shared_ptr<const MediaClock> clock =
        options.mediaClock ? options.mediaClock : std::make_shared<SteadyMediaClock>();

    // 1. Preferences over the user defaults. The constructor reads, repairs
    //    and writes back every key before it returns.
    if (!m_defaults)
        m_defaults =
            std::make_unique<JsonUserDefaults>(m_paths.configFolder() / "preferences.json", m_mainTimer.get());
    m_preferences = std::make_unique<preferences::AppPreferences>(*m_defaults);
    m_shaderCanvasSize = std::make_shared<CanvasSizeCopy>();
    m_shaderCanvasWidthCopy = m_preferences->canvasWidth.subscribe(
        [copy = m_shaderCanvasSize](const int& width) { copy->setWidth(width); });
    m_shaderCanvasHeightCopy = m_preferences->canvasHeight.subscribe(
        [copy = m_shaderCanvasSize](const int& height) { copy->setHeight(height); });

    // Shader vetting: the service only; its helper process starts at the
    // first shader program. Library thumbnails of shaders are drawn there
    // too. Every shader source's frames are drawn in a host process of its
    // own, started with the source's first program.
    auto vetOptions = std::move(options.shaderVetOptions);
    vetOptions.helperPath = options.shaderVetHelper;
    m_shaderVetService = shaders::ShaderVetService::create(std::move(vetOptions));
    shaders::ShaderHostService::Options hostOptions;
    hostOptions.helperPath = std::move(options.shaderHostHelper);
    hostOptions.priority = options.shaderHostPriority;
    m_shaderHostService = shaders::ShaderHostService::create(std::move(hostOptions));
    m_shaderThumbnailRenderer = std::make_shared<shaders::ShaderThumbnailRenderer>(m_shaderVetService);

    // 2. Library persistence store at its default file.
    m_libraryStore = std::make_shared<library::LibraryPersistenceStore>(
        library::LibraryPersistenceStore::defaultFile(m_paths));
    // Beside it: the library's thumbnails and probes (shaders drawn in the
    // vet helper), the managed shader folder and the folder for dropped data.
    m_thumbnailWorker = std::make_shared<library::ThumbnailWorker>(
        std::make_shared<library::ThumbnailGenerator>(m_shaderThumbnailRenderer), m_mainExecutor);
    m_shaderFileStore = std::make_shared<shaders::ShaderFileStore>(shaders::ShaderFileStore::defaultFolder(m_paths));
    m_importedFileStore =
        std::make_shared<library::ImportedFileStore>(library::ImportedFileStore::defaultFolder(m_paths));

    // 3. Control-state persistence store at its default file.
    m_controlStateStore = std::make_shared<control::ControlStatePersistenceStore>(
        control::ControlStatePersistenceStore::defaultFile(m_paths));

    // 4. Central state, given the preferences, both stores, the process-wide
    //    source discovery (the runtimes load here) and the receiver factories.
    // Shader sources are vetted at the canvas size, read when they load:
    // on the load queue for a file, so from the main thread's copy.
    m_shaderLoadQueue = std::make_shared<SerialQueue>("kel.shader.load");
    m_shaderSourceOptions = {.vetting = m_shaderVetService,
                             .hosts = m_shaderHostService,
                             .wallClock = nullptr,
                             .canvasSize = [copy = m_shaderCanvasSize] { return copy->get(); },
                             // Held weakly: a source that outlives the core
                             // loads nothing more.
                             .loadExecutor = [queue = std::weak_ptr(m_shaderLoadQueue)](std::function<void()> task) {
                                 if (const auto live = queue.lock())
                                     live->post(std::move(task));
                             }};
    m_appState = control::AppState::create({
        .preferences = *m_preferences,
        .persistence = m_libraryStore,
        .controlPersistence = m_controlStateStore,
        .mainExecutor = m_mainExecutor,
        .mainTimer = *m_mainTimer,
        .deferredRelease = m_deferredRelease,
        .ndiDiscovery = streams::NDISourceDiscovery::shared(m_mainExecutor),
        .omtDiscovery = streams::OMTSourceDiscovery::shared(m_mainExecutor),
        .makeNDIReceiver = streams::NDIReceiverFactory(),
        .makeOMTReceiver = streams::OMTReceiverFactory(),
        .makeVideoSource = [clock] { return rendering::LayerMediaSource::create(clock); },
        .makeShaderSource = [sourceOptions = m_shaderSourceOptions] {
            return shaders::ShaderMediaSource::create(sourceOptions);
        },
        .snapshotStored = std::move(options.snapshotStored),
        .thumbnails = m_thumbnailWorker,
        .shaderFiles = m_shaderFileStore,
        .resourceFolder = m_paths.resourceFolder(),
    });

    // 5. Render engine.
    rendering::RenderEngine::Dependencies engineDependencies;
    engineDependencies.contextFactory = options.contextFactory
                                            ? std::move(options.contextFactory)
                                            : rendering::RenderEngine::ContextFactory(
                                                  [] { return gfx::EglSurfacelessContext::create(); });
    engineDependencies.mediaClock = clock;
    engineDependencies.mainExecutor = m_mainExecutor;
    engineDependencies.heldScaleTier = options.heldScaleTier;
    engineDependencies.deferredRelease = m_deferredRelease;
    m_renderEngine = std::make_shared<rendering::RenderEngine>(std::move(engineDependencies));

    // 6. Main output surface; whoever shows it registers it with the engine.
    m_mainOutputSurface = std::make_shared<rendering::MetalOutputSurface>();

    // 7. External output: made by the application (beforeEngineStarts).

    // 8. sACN input adapter, with receivers on the core's own hub.
    m_sacnHub = options.sacnHub ? std::move(options.sacnHub) : sacn::SocketHub::create({});
    auto adapterDependencies = std::move(options.adapterDependencies);
    if (!adapterDependencies.makeReceiver)
        adapterDependencies.makeReceiver = remote::SACNRemoteInputAdapter::receiverFactoryOn(m_sacnHub);
    m_sacnAdapter = remote::makeSACNRemoteInputAdapter(std::move(adapterDependencies));

    // 9. Remote-input coordinator: batches to the central state, the stored
    //    sACN configuration applied at once.
    remote::RemoteInputCoordinator::Dependencies coordinatorDependencies;
    coordinatorDependencies.makeDiagnosticsReceiver = [hub = m_sacnHub] {
        return std::make_shared<remote::SACNUniverseDiagnosticsReceiver>(
            remote::SACNRemoteInputAdapter::receiverFactoryOn(hub));
    };
    m_remoteInputCoordinator = std::make_shared<remote::RemoteInputCoordinator>(
        *m_preferences, m_appState, m_sacnAdapter, m_mainExecutor, *m_mainTimer, std::move(coordinatorDependencies));

    // 10. Network stream output, its frame tap on the engine.
    m_streamTapHost = std::make_unique<streams::RenderEngineFrameTapHost>(m_renderEngine);
    m_streamOutputController =
        streams::StreamOutputController::create(*m_streamTapHost, *m_preferences, m_mainExecutor);

    // 11. Software updates need dialogs: made by the application, with the
    //     external output, here.
    if (options.beforeEngineStarts)
        options.beforeEngineStarts(*this);

    // 12. The central state attaches the engine (canvas size, scaling mode,
    //     first snapshot) ...
    m_appState->attachRenderEngine(m_renderEngine);

    // 13. ... before the engine starts its frame timer.
    if (options.startRenderTimer)
        m_renderEngine->start();
}

ServerCore::~ServerCore()
{
    shutdown();
}

void ServerCore::shutdown()
{
    if (m_shutDown)
        return;
    m_shutDown = true;

    // Senders withdrawn and the send queue joined before the engine goes.
    if (m_streamOutputController)
        m_streamOutputController->shutdown();
    m_streamOutputController.reset();
    m_streamTapHost.reset();
    // sACN input: nothing may deliver into the central state once it stops,
    // and the receivers go before the socket they read.
    if (m_remoteInputCoordinator)
        m_remoteInputCoordinator->shutdown();
    if (m_sacnAdapter)
        m_sacnAdapter->shutdown();
    if (m_sacnHub)
        m_sacnHub->shutdown();
    // Writes a pending save, lets a running build store into the engine's
    // store, stops the video sources.
    m_appState->shutdown();
    // Every waiting vet and thumbnail returns at once; the helper is told to
    // quit and reaped. The sources handed to the release queue keep the
    // service object until they go, but it is stopped.
    // Loads not begun are dropped; one being read finishes first.
    m_shaderLoadQueue->shutdown();
    m_shaderVetService->shutdown();
    // Every shader host is killed: no frame is waited for.
    m_shaderHostService->shutdown();
    // The process-wide discovery polls until stopped: joined here, after the
    // central state has handed its receivers on (the NDI finder's wait is
    // at most a second).
    streams::NDISourceDiscovery::stopShared();
    streams::OMTSourceDiscovery::stopShared();
    // Then the library's thumbnails (a shader thumbnail no longer waits for
    // the helper): running reads are aborted and queued ones dropped, those
    // slots get their thumbnails at the next start.
    m_thumbnailWorker->shutdown();
    // The engine stops its timer, frees its GL objects on the render thread
    // and joins, or leaves a render thread stuck in a GL call to finish by
    // itself after a second.
    m_renderThreadLeftRunning = !m_renderEngine->stop();
    m_renderEngine.reset();
    m_mainOutputSurface.reset();
    m_remoteInputCoordinator.reset();
    m_sacnAdapter.reset();
    m_sacnHub.reset();
    m_appState.reset();
    m_thumbnailWorker.reset();
    m_shaderFileStore.reset();
    m_importedFileStore.reset();
    m_controlStateStore.reset();
    m_libraryStore.reset();
    m_shaderCanvasWidthCopy.cancel();
    m_shaderCanvasHeightCopy.cancel();
    m_preferences.reset();
    m_defaults.reset();
    m_shaderSourceOptions = {};
    m_shaderThumbnailRenderer.reset();
    m_shaderVetService.reset();
    m_shaderHostService.reset();
    m_shaderLoadQueue.reset();
    m_deferredRelease->shutdown();
}

}  // namespace kel::app
