/*
 * Holds each layer's and the master's channel values, the per-layer sources and receivers, and the
 * library, and wires them to preferences and the render engine. create() builds in two phases: the
 * constructor sets fields, then construct() makes sources, restores the library and stored values,
 * installs preference observers and reconciles layers. Saving goes through m_controlStateSave,
 * whose callback saves only before shutdown with retention on, and m_controlStateWrite, which runs
 * writeControlState. shutdown() flushes pending saves, cancels observers, sets the flag that
 * observers and mutators check, and passes every source to the deferred release.
 */
#include "control/AppState.h"

#include "preferences/AppPreferences.h"
#include "library/LibrarySaver.h"
#include "platform/DeferredRelease.h"
#include "platform/Log.h"
#include "platform/MainExecutor.h"
#include "rendering/RenderEngineControlling.h"
#include "streams/model/NDISourceDiscovery.h"
#include "streams/model/OMTSourceDiscovery.h"

#include <chrono>
#include <set>
#include <utility>

namespace kel::control {

namespace {

const auto appStateLog = kel::logger("AppState");

// Interval given to m_controlStateSave, the timer-driven save of control values.
constexpr std::chrono::milliseconds kControlStateSaveInterval{250};

// The injected discovery when one is given, else the shared instance for this executor; the OMT
// overload below does the same.
std::shared_ptr<streams::NDISourceDiscovery> orShared(std::shared_ptr<streams::NDISourceDiscovery> discovery,
                                                      const std::shared_ptr<MainExecutor>& mainExecutor)
{
    return discovery ? std::move(discovery) : streams::NDISourceDiscovery::shared(mainExecutor);
}

std::shared_ptr<streams::OMTSourceDiscovery> orShared(std::shared_ptr<streams::OMTSourceDiscovery> discovery,
                                                      const std::shared_ptr<MainExecutor>& mainExecutor)
{
    return discovery ? std::move(discovery) : streams::OMTSourceDiscovery::shared(mainExecutor);
}

}  // namespace

std::shared_ptr<AppState> AppState::create(Dependencies dependencies)
{
    // construct() runs only once the shared_ptr owns the object, because installObservers calls
    // weak_from_this, which yields an empty pointer before that.
    std::shared_ptr<AppState> state(new AppState(std::move(dependencies)));
    state->construct();
    return state;
}

// Steps 1 to 13 of the construction: fields in declaration order.
AppState::AppState(Dependencies dependencies)
    : m_masterState{zeroMasterValues()}
    , m_stagedShaderPreviewSource(nullptr)
    , m_ndiDiscovery(orShared(std::move(dependencies.ndiDiscovery), dependencies.mainExecutor))
    , m_ndiReceiverPool(m_ndiDiscovery, std::move(dependencies.makeNDIReceiver))
    , m_omtDiscovery(orShared(std::move(dependencies.omtDiscovery), dependencies.mainExecutor))
    , m_omtReceiverPool(m_omtDiscovery, std::move(dependencies.makeOMTReceiver))
    , m_libraryLayerStatus(dependencies.mainTimer)
    , m_preferences(dependencies.preferences)
    , m_persistence(std::move(dependencies.persistence))
    , m_controlPersistence(std::move(dependencies.controlPersistence))
    , m_mainExecutor(std::move(dependencies.mainExecutor))
    , m_mainTimer(dependencies.mainTimer)
    , m_deferredRelease(std::move(dependencies.deferredRelease))
    , m_makeVideoSource(std::move(dependencies.makeVideoSource))
    , m_makeShaderSource(std::move(dependencies.makeShaderSource))
    , m_snapshotStored(std::move(dependencies.snapshotStored))
    , m_controlStateWrite(&m_mainTimer, kel::logger("ControlStatePersistence"), "control state",
                          [this] { return writeControlState(); })
    , m_controlStateSave(m_mainTimer, kControlStateSaveInterval,
                         [this] {
                             // Checked when the timer fires, not when the save was requested: a
                             // firing after shutdown or after retention is switched off writes
                             // nothing.
                             if (!m_shutDown && m_preferences.retainStateOnRelaunch.get())
                                 saveControlState();
                         })
    , m_thumbnails(std::move(dependencies.thumbnails))
    , m_shaderFiles(std::move(dependencies.shaderFiles))
    , m_resourceFolder(std::move(dependencies.resourceFolder))
    , m_librarySaver(m_persistence ? std::make_unique<library::LibrarySaver>(m_persistence, m_libraryStore, m_mainTimer,
                                                                             dependencies.librarySaveInterval)
                                   : nullptr)
    , m_snapshotBuildQueue("kel.render.snapshot.builder")
{
    // Every layer gets a zeroed state and a control model here, so the at() lookups in construct
    // and applyPersistedControlSnapshot never miss.
    for (const LayerID layer : kLayerIDs) {
        m_layerStates.emplace(layer, LayerState{zeroLayerValues()});
        m_layerControlModels.emplace(layer, std::make_unique<LayerControlModel>(layer));
    }
}

void AppState::construct()
{
    // 14. Each layer's video source, then its shader source.
    for (const LayerID layer : kLayerIDs) {
        // A factory may be absent or return null; that layer then simply has no entry in the
        // source map.
        if (m_makeVideoSource) {
            if (auto video = m_makeVideoSource())
                m_layerMediaSources.emplace(layer, std::move(video));
        }
        if (m_makeShaderSource) {
            if (auto shader = m_makeShaderSource())
                m_layerShaderSources.emplace(layer, std::move(shader));
        }
    }

    // 15. Which layers show which slot.
    m_libraryLayerStatus.bind(*m_layerControlModels.at(LayerID::l1), *m_layerControlModels.at(LayerID::l2),
                              *m_layerControlModels.at(LayerID::l3), *m_layerControlModels.at(LayerID::l4));

    // 16. The built-in slides and the stored library; the layers are
    //     matched to it in step 19.
    restoreLibrary();

    // 17. The stored control values, read only while retention is on.
    if (m_preferences.retainStateOnRelaunch.get() && m_controlPersistence) {
        // When nothing is stored, the models keep the zero values set in the constructor.
        if (auto stored = m_controlPersistence->load())
            applyPersistedControlSnapshot(*stored);
    }

    // 18.
    installObservers();

    // 19.
    for (const LayerID layer : kLayerIDs)
        reconcileLayerSource(layer);
    applyPlaybackRates();
}

AppState::~AppState()
{
    // Destruction runs the same guarded shutdown, so an earlier explicit shutdown() makes this a
    // no-op.
    shutdown();
}

void AppState::installObservers()
{
    // Observers hold the state weakly and return when it is gone or shut down, so a preference
    // change afterwards does nothing.
    std::weak_ptr<AppState> weak = weak_from_this();

    m_retainStateObserver = m_preferences.retainStateOnRelaunch.subscribeChanges([weak](const bool& retain) {
        auto self = weak.lock();
        if (!self || self->m_shutDown)
            return;
        // Switching retention on writes the current values at once rather than waiting for the
        // next control change.
        if (retain) {
            self->saveControlState();
        } else if (self->m_controlPersistence) {
            self->m_controlStateWrite.discard();
            self->m_controlPersistence->clear();
        }
    });

    m_alternateZeroModeObserver = m_preferences.alternateZeroMode.subscribeChanges([weak](const bool&) {
        auto self = weak.lock();
        if (!self || self->m_shutDown)
            return;
        self->applyPlaybackRates();
        self->requestRenderSnapshot();
    });

    m_dmxPersonalityObserver = m_preferences.dmxPersonality.subscribeChanges([weak](const remote::DMXPersonality&) {
        auto self = weak.lock();
        if (self && !self->m_shutDown)
            self->requestRenderSnapshot();
    });

    // Width and height are one observed pair: each side's change delivers the
    // pair as it is then, and a pair equal to the last one delivered is
    // dropped.
    auto lastPair = std::make_shared<std::pair<int, int>>(m_preferences.canvasWidth.get(),
                                                          m_preferences.canvasHeight.get());
    // Example: starting at 1920×1080, setting width to 1280 then height to 720 makes two engine
    // calls, (1280, 1080) and then (1280, 720).
    auto deliverPair = [weak, lastPair](std::pair<int, int> pair) {
        auto self = weak.lock();
        if (!self || self->m_shutDown || pair == *lastPair)
            return;
        *lastPair = pair;
        if (auto engine = self->renderEngine())
            engine->setLogicalCanvasSize(static_cast<double>(pair.first), static_cast<double>(pair.second));
    };
    // These lambdas capture this directly; cancelling m_canvasSizeObserver in shutdown, which the
    // destructor runs, ends them before this is destroyed.
    auto width = std::make_shared<Subscription>(m_preferences.canvasWidth.subscribeChanges(
        [this, deliverPair](const int& w) { deliverPair({w, m_preferences.canvasHeight.get()}); }));
    auto height = std::make_shared<Subscription>(m_preferences.canvasHeight.subscribeChanges(
        [this, deliverPair](const int& h) { deliverPair({m_preferences.canvasWidth.get(), h}); }));
    // One Subscription whose cancel ends both sides, so the pair is held and cancelled like each
    // single observer.
    m_canvasSizeObserver = Subscription([width, height] {
        width->cancel();
        height->cancel();
    });

    m_scalingModeObserver =
        m_preferences.outputScalingMode.subscribeChanges([weak](const rendering::OutputScalingMode& mode) {
            auto self = weak.lock();
            if (!self || self->m_shutDown)
                return;
            if (auto engine = self->renderEngine())
                engine->setScalingMode(mode);
        });
}

void AppState::attachRenderEngine(const std::shared_ptr<rendering::RenderEngineControlling>& engine)
{
    // After shutdown no engine is attached; shutdown has already reset m_renderEngine.
    if (m_shutDown)
        return;
    m_renderEngine = engine;
    // A new engine gets the current canvas size and scaling mode at once, since the observers
    // report only later changes; a null engine just detaches, and a snapshot is still requested.
    if (engine) {
        engine->setLogicalCanvasSize(static_cast<double>(m_preferences.canvasWidth.get()),
                                     static_cast<double>(m_preferences.canvasHeight.get()));
        engine->setScalingMode(m_preferences.outputScalingMode.get());
    }
    requestRenderSnapshot();
}

ChannelValue AppState::value(LayerID layer, LayerChannel channel) const
{
    const auto it = m_layerStates.find(layer);
    // A layer missing from the map reads as 0.
    return it == m_layerStates.end() ? ChannelValue{0} : valueOf(it->second.values, channel);
}

void AppState::saveControlState()
{
    // Skipped after shutdown or without persistence; otherwise the write object, built to run
    // writeControlState, takes over.
    if (m_shutDown || !m_controlPersistence)
        return;
    m_controlStateWrite.save();
}

Result<void> AppState::writeControlState()
{
    // Switching retention off discards a waiting retry (see the observer),
    // so a removed file stays removed.
    if (!m_controlPersistence)
        return {};
    // The snapshot is complete: every channel of every layer and every master channel, keyed by
    // their raw values.
    PersistedControlSnapshot snapshot;
    for (const LayerID layer : kLayerIDs) {
        PersistedControlSnapshot::Layer entry;
        entry.layerID = rawValue(layer);
        for (const LayerChannel channel : kLayerChannels)
            entry.channelValues.emplace(rawValue(channel), value(layer, channel));
        snapshot.layers.push_back(std::move(entry));
    }
    for (const MasterChannel channel : kMasterChannels)
        snapshot.masterChannelValues.emplace(rawValue(channel), valueOf(m_masterState.values, channel));
    return m_controlPersistence->save(snapshot);
}

void AppState::requestControlStateSave()
{
    // Only a request; the timer callback decides later, checking retention and shutdown at that
    // point.
    if (!m_shutDown)
        m_controlStateSave.request();
}

void AppState::applyPersistedControlSnapshot(const PersistedControlSnapshot& snapshot)
{
    if (m_shutDown)
        return;
    // A master channel missing from the snapshot becomes 0 rather than keeping its current value,
    // so the snapshot replaces the state wholesale.
    for (const MasterChannel channel : kMasterChannels) {
        const auto it = snapshot.masterChannelValues.find(rawValue(channel));
        const ChannelValue v = it == snapshot.masterChannelValues.end() ? ChannelValue{0} : it->second;
        valueOf(m_masterState.values, channel) = v;
        setControlModelValue(m_masterControlModel, channel, v);
    }

    // A layer listed twice: the later entry wins, which indexing in list
    // order gives; each such layer is reported once.
    std::map<std::int64_t, const PersistedControlSnapshot::Layer*> byID;
    std::set<std::int64_t> reported;
    for (const auto& entry : snapshot.layers) {
        // Example: entries for layers 2, 3, 2, 2 keep the last layer-2 entry and log once; IDs
        // that layerIDFromRaw rejects are overwritten silently.
        const auto [it, inserted] = byID.insert_or_assign(entry.layerID, &entry);
        if (!inserted && layerIDFromRaw(entry.layerID) && reported.insert(entry.layerID).second)
            appStateLog->warn("Control state lists layer {} more than once; the last entry was used", entry.layerID);
    }

    // Layers missing from the snapshot, and channels missing from a layer's entry, are set to 0;
    // stored IDs outside kLayerIDs are never read.
    for (const LayerID layer : kLayerIDs) {
        LayerValues values = zeroLayerValues();
        const auto found = byID.find(rawValue(layer));
        LayerControlModel& model = *m_layerControlModels.at(layer);
        for (const LayerChannel channel : kLayerChannels) {
            ChannelValue v = 0;
            if (found != byID.end()) {
                const auto& stored = found->second->channelValues;
                if (const auto it = stored.find(rawValue(channel)); it != stored.end())
                    v = it->second;
            }
            valueOf(values, channel) = v;
            setControlModelValue(model, channel, v);
        }
        m_layerStates[layer] = LayerState{values};
    }
}

void AppState::setStagedShaderPreviewSource(std::shared_ptr<rendering::ShaderFrameSource> source)
{
    if (m_shutDown)
        return;
    m_objectChanged.emit();
    m_stagedShaderPreviewSource.set(std::move(source));
}

void AppState::shutdown()
{
    // A second call, including the destructor's after an explicit one, returns here.
    if (m_shutDown)
        return;
    // A pending library save is written now; the flag below then drops
    // thumbnails and probes that arrive later.
    if (m_librarySaver)
        m_librarySaver->flush();
    // Observers first, so nothing below triggers them; then the pending save
    // (flush() fires it while the flag still allows the write), after the
    // writer knows it is quitting, so that a failure is logged as lost.
    m_retainStateObserver.cancel();
    m_alternateZeroModeObserver.cancel();
    m_dmxPersonalityObserver.cancel();
    m_canvasSizeObserver.cancel();
    m_scalingModeObserver.cancel();
    m_controlStateWrite.flush();
    m_controlStateSave.flush();
    m_shutDown = true;
    // Drops this state's engine reference; later attachRenderEngine calls return early on the
    // flag.
    m_renderEngine.reset();

    // A build already queued finishes: it holds the engine's store, not the
    // engine, and its completion finds the state shut down.
    m_snapshotBuildQueue.shutdown();

    // Each video source is told to shut down before any reference to it is dropped.
    for (const auto& [layer, video] : m_layerMediaSources)
        video->shutdown();

    // Sources, receivers and the staged preview are gathered into one type-erased list, so the
    // deferred release decides when their last references go; without one, they go when this list
    // leaves scope.
    std::vector<std::shared_ptr<const void>> sources;
    for (auto& [layer, video] : m_layerMediaSources)
        sources.push_back(std::move(video));
    for (auto& [layer, shader] : m_layerShaderSources)
        sources.push_back(std::move(shader));
    for (auto& [layer, receiver] : m_layerNDIReceivers)
        sources.push_back(std::move(receiver));
    for (auto& [layer, receiver] : m_layerOMTReceivers)
        sources.push_back(std::move(receiver));
    m_layerMediaSources.clear();
    m_layerShaderSources.clear();
    m_layerNDIReceivers.clear();
    m_layerOMTReceivers.clear();
    // The preview holder is emptied so it no longer keeps its source alive.
    if (auto staged = m_stagedShaderPreviewSource.get()) {
        sources.push_back(std::move(staged));
        m_stagedShaderPreviewSource.set(nullptr);
    }
    if (m_deferredRelease)
        m_deferredRelease->release(std::move(sources));
}

}  // namespace kel::control
