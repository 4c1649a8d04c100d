#pragma once

#include "rendering/CanvasComposer.h"
#include "rendering/LayerCompositor.h"

namespace kel::rendering {

// The render engine's real composer: the layer compositor behind the
// engine's one-method interface. Render thread only, like the compositor;
// `pictureDecoding` must outlive it.
class LayerCanvasComposer final : public CanvasComposer {
public:
    LayerCanvasComposer(gfx::Renderer& renderer, const MediaClock& clock, WorkerPool& pictureDecoding,
                        ImageCache::Decoder decoder = &images::ImageFileDecoder::decode,
                        std::unique_ptr<CanvasWarmer> warmer = nullptr)
        : m_compositor(renderer, clock, pictureDecoding, std::move(decoder), std::move(warmer))
    {
    }
    gfx::Image compose(const RenderStateSnapshot& snapshot, double width, double height, double time) override
    {
        return m_compositor.compose(snapshot, width, height, time);
    }
    bool picturesPending() const override { return m_compositor.picturesPending(); }

private:
    LayerCompositor m_compositor;
};

}  // namespace kel::rendering
