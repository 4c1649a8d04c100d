// The render-snapshot pipeline: at most one build runs on the builder queue
// and at most one more is pending, which reads the values current when it
// starts.
#include "control/AppState.h"

#include "preferences/AppPreferences.h"
#include "control/snapshot/RenderSnapshotBuilder.h"
#include "control/snapshot/SnapshotInputs.h"
#include "platform/DeferredRelease.h"
#include "platform/MainExecutor.h"
#include "rendering/RenderEngineControlling.h"

namespace kel::control {

void AppState::requestRenderSnapshot()
{
    if (m_shutDown || !renderEngine())
        return;
    if (m_isSnapshotPushInFlight)
        m_snapshotPushNeedsRebuild = true;
    else
        pushRenderSnapshot();
}

std::shared_ptr<SnapshotInputs> AppState::copySnapshotInputs() const
{
    auto inputs = std::make_shared<SnapshotInputs>();
    inputs->masterState = m_masterState;
    inputs->layerStates = m_layerStates;
    for (const auto& [layer, state] : m_layerStates) {
        const int slot = valueOf(state.values, LayerChannel::librarySelect);
        if (!library::isLibrarySlot(slot))
            continue;
        if (const auto& asset = m_libraryStore.slots()[static_cast<std::size_t>(slot - 1)].asset)
            inputs->layerAssets.emplace(layer, *asset);
    }
    inputs->layerMediaSources = m_layerMediaSources;
    inputs->layerShaderSources = m_layerShaderSources;
    inputs->layerNDIReceivers = m_layerNDIReceivers;
    inputs->layerOMTReceivers = m_layerOMTReceivers;
    inputs->alternateZeroMode = m_preferences.alternateZeroMode.get();
    inputs->dmxPersonality = m_preferences.dmxPersonality.get();
    return inputs;
}

void AppState::pushRenderSnapshot()
{
    if (m_shutDown)
        return;
    const auto engine = renderEngine();
    if (!engine) {
        m_isSnapshotPushInFlight = false;
        return;
    }
    m_isSnapshotPushInFlight = true;
    m_snapshotPushNeedsRebuild = false;

    // The job holds the engine's store rather than the engine, so the engine
    // is never destroyed on the builder; and the state only weakly, through
    // the main-thread completion.
    auto job = [inputs = copySnapshotInputs(), store = engine->stateStore(), release = m_deferredRelease,
                observer = m_snapshotStored, executor = m_mainExecutor,
                weak = weak_from_this()]() mutable {
        auto replaced = store->store(buildRenderStateSnapshot(*inputs));
        if (observer)
            observer(store->read());
        // The replaced snapshot and the inputs may hold the last reference to
        // a source, and once the engine is gone so may the store; their
        // destructors must not run here. (No initializer list: it would keep
        // copies until the end of the statement.)
        if (release) {
            std::vector<std::shared_ptr<const void>> references;
            references.push_back(std::move(replaced));
            references.push_back(std::move(inputs));
            references.push_back(std::move(store));
            release->release(std::move(references));
        }
        executor->post([weak] {
            if (auto self = weak.lock())
                self->finishRenderSnapshotPush();
        });
    };
    if (!m_snapshotBuildQueue.post(std::move(job)))
        m_isSnapshotPushInFlight = false;
}

void AppState::finishRenderSnapshotPush()
{
    if (m_shutDown)
        return;
    m_isSnapshotPushInFlight = false;
    if (m_snapshotPushNeedsRebuild)
        pushRenderSnapshot();
}

}  // namespace kel::control
