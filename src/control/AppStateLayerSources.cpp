// Each layer's live source and the shader previews.
#include "control/AppState.h"

#include "preferences/AppPreferences.h"
#include "control/snapshot/ChannelCurves.h"
#include "platform/DeferredRelease.h"
#include "rendering/MetalOutputSurface.h"
#include "rendering/RenderEngineControlling.h"

#include <optional>
#include <string>

namespace kel::control {

// Picks one kind of live source for the layer from the asset in the slot its librarySelect names,
// and empties the others. A layer that has no video source is skipped entirely, even if it has a
// shader source, because the video source is the anchor every branch below writes to.
void AppState::reconcileLayerSource(LayerID layer)
{
    if (m_shutDown)
        return;
    const auto videoIt = m_layerMediaSources.find(layer);
    if (videoIt == m_layerMediaSources.end())
        return;
    rendering::PlayableVideoSource& video = *videoIt->second;
    const auto shaderIt = m_layerShaderSources.find(layer);
    rendering::LoadableShaderSource* shader =
        shaderIt == m_layerShaderSources.end() ? nullptr : shaderIt->second.get();

    // A librarySelect outside the slot range (0, for example) gives no asset, so control reaches
    // the last branch and every source of the layer is emptied.
    const int slot = value(layer, LayerChannel::librarySelect);
    const std::optional<rendering::MediaAsset> asset =
        library::isLibrarySlot(slot) ? m_libraryStore.asset(slot) : std::nullopt;

    // NDI asset: the OMT receiver goes first, file playback and the shader are emptied, then the
    // pool's receiver for this source name is set. If the pool gives a null receiver, the layer's
    // NDI entry is removed instead.
    if (asset && asset->kind() == rendering::MediaKind::ndi) {
        removeReceiver(m_layerOMTReceivers, layer);
        video.setSource(std::nullopt);
        if (shader)
            shader->load(std::nullopt);
        setReceiver(m_layerNDIReceivers, layer, m_ndiReceiverPool.receiverFor(*asset->ndiSourceName()));
        return;
    }
    if (asset && asset->kind() == rendering::MediaKind::omt) {
        removeReceiver(m_layerNDIReceivers, layer);
        video.setSource(std::nullopt);
        if (shader)
            shader->load(std::nullopt);
        setReceiver(m_layerOMTReceivers, layer, m_omtReceiverPool.receiverForAddress(*asset->omtAddress()));
        return;
    }

    // File asset or no asset: both receivers go. Each file source then gets its path or none, so a
    // shader asset stops the video and a video asset unloads the shader.
    removeReceiver(m_layerNDIReceivers, layer);
    removeReceiver(m_layerOMTReceivers, layer);
    std::optional<std::string> videoPath;
    std::optional<std::string> shaderPath;
    if (asset && asset->kind() == rendering::MediaKind::video)
        videoPath = asset->filePath()->string();
    if (asset && asset->kind() == rendering::MediaKind::shader)
        shaderPath = asset->filePath()->string();
    video.setSource(std::move(videoPath));
    if (shader)
        shader->load(std::move(shaderPath));
}

// A receiver's teardown waits for its capture loop, so the layer's hold on it
// goes to the release queue instead of ending here.
void AppState::removeReceiver(ReceiverMap& receivers, LayerID layer)
{
    const auto it = receivers.find(layer);
    if (it == receivers.end())
        return;
    auto removed = std::move(it->second);
    receivers.erase(it);
    if (m_deferredRelease)
        m_deferredRelease->release(std::move(removed));
}

void AppState::setReceiver(ReceiverMap& receivers, LayerID layer,
                           std::shared_ptr<rendering::ReceiverFrameSource> receiver)
{
    if (!receiver) {
        removeReceiver(receivers, layer);
        return;
    }
    // operator[] makes an empty entry for a layer seen for the first time. The exchange hands any
    // receiver already there to deferred release rather than ending it here.
    auto& entry = receivers[layer];
    auto previous = std::exchange(entry, std::move(receiver));
    if (previous && m_deferredRelease)
        m_deferredRelease->release(std::move(previous));
}

void AppState::applyPlaybackRates()
{
    if (m_shutDown)
        return;
    for (const LayerID layer : kLayerIDs)
        applyLayerPlayback(layer);
}

void AppState::applyLayerPlayback(LayerID layer)
{
    const auto it = m_layerMediaSources.find(layer);
    if (it == m_layerMediaSources.end())
        return;
    ChannelValue raw = value(layer, LayerChannel::playback);
    // With alternate zero mode on, a playback value of 0 is read as 128 before
    // playbackRateForChannelValue maps it over the 0–255 range.
    if (m_preferences.alternateZeroMode.get() && raw == 0)
        raw = 128;
    const float rate = playbackRateForChannelValue(raw, 255);
    // playbackMode 0–127 loops the video; 128–255 does not.
    const bool loop = value(layer, LayerChannel::playbackMode) < 128;
    it->second->setPlayback(rate, loop);
}

void AppState::attachShaderPreviewSurface(const std::shared_ptr<rendering::MetalOutputSurface>& surface,
                                          const std::shared_ptr<rendering::ShaderFrameSource>& source)
{
    if (m_shutDown || !surface)
        return;
    // The surface takes its preview source even without an engine. It is attached to the engine
    // only when one is still alive.
    surface->setShaderPreviewSource(source);
    if (auto engine = renderEngine())
        engine->attachOutputSurface(surface);
}

void AppState::detachShaderPreviewSurface(const std::shared_ptr<rendering::MetalOutputSurface>& surface)
{
    if (m_shutDown || !surface)
        return;
    surface->setShaderPreviewSource(nullptr);
    if (auto engine = renderEngine())
        engine->detachOutputSurface(surface);
}

void AppState::clearStagedShaderPreviewSource(const std::shared_ptr<rendering::ShaderFrameSource>& source)
{
    // Only the source currently staged is cleared. A null source, or one another editor has
    // already replaced, leaves the state and the engine untouched.
    if (m_shutDown || !source || m_stagedShaderPreviewSource.get() != source)
        return;
    // Listeners hear of the change before the value becomes null; the engine then drops its own
    // hold on the same source.
    m_objectChanged.emit();
    m_stagedShaderPreviewSource.set(nullptr);
    if (auto engine = renderEngine())
        engine->clearStagedShaderPreviewSource(source);
}

std::shared_ptr<gfx::GlContext> AppState::renderEngineDevice() const
{
    const auto engine = renderEngine();
    // renderEngine() locks a weak pointer, so an engine that has gone away yields null just as no
    // engine does.
    return engine ? engine->metalDevice() : nullptr;
}

}  // namespace kel::control
