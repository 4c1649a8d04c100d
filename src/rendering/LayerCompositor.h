#pragma once

#include "platform/MediaClock.h"
#include "platform/gfx/Image.h"
#include "rendering/ImageCache.h"
#include "rendering/model/RenderStateSnapshot.h"

#include <chrono>

namespace kel::gfx {
class Renderer;
}

namespace kel::rendering {

// A layer image placed on the canvas and the rectangle it was fitted into.
struct FittedLayerImage {
    gfx::Image image;
    gfx::Rect rect;
};

// Turns a render snapshot into the canvas recipe: each layer's current frame
// fitted, cropped, transformed, colour-corrected, blurred and faded, the four
// blended bottom-first over black, then the master crop, transform and
// intensity. Neutral steps are skipped, so a canvas without blur renders in
// one fused pass. Returns recipes only; the caller renders them.
//
// One per render engine, used on the render thread only: its image cache
// uploads into the renderer's context there and decodes on the workers of
// the pool it is given, which must outlive it. A still layer whose picture is
// being decoded draws nothing until it is ready.
class LayerCompositor {
public:
    // The largest blur radius used, in canvas pixels; larger stored values
    // are capped (they would otherwise stall the render thread).
    static constexpr double kMaxBlurRadius = 40;

    LayerCompositor(gfx::Renderer& renderer, const MediaClock& clock, WorkerPool& pictureDecoding,
                    ImageCache::Decoder decoder = &images::ImageFileDecoder::decode);

    // The canvas of width × height pixels at media time `time`; none when
    // either side is below 1. Trims the image cache afterwards.
    gfx::Image compose(const RenderStateSnapshot& snapshot, double width, double height, double time);
    // True after a composition that lacks a picture still being decoded or
    // uploaded.
    bool picturesPending() const { return m_imageCache.decoding(); }
    // For one-shot callers (tools, tests), never the render loop: composes
    // again, waiting for the decodes, until the canvas lacks no picture or
    // `limit` has passed.
    gfx::Image composeWithPictures(const RenderStateSnapshot& snapshot, double width, double height, double time,
                                   std::chrono::milliseconds limit);
    // One layer on the canvas; none when it draws nothing.
    gfx::Image layerImage(const LayerRenderState& state, const gfx::Rect& canvas, double time);

    static FittedLayerImage fit(const gfx::Image& image, const gfx::Rect& canvas);
    static gfx::Image crop(const gfx::Image& image, const gfx::Rect& fitted, double top, double bottom, double left,
                           double right);
    static gfx::Image applyOpacity(const gfx::Image& image, double factor);
    static gfx::Image applyMasterCrop(const gfx::Image& image, const gfx::Rect& canvas, double top, double bottom,
                                      double left, double right);
    static gfx::Image applyMasterTransform(const MasterRenderState& master, const gfx::Image& image,
                                           const gfx::Rect& canvas);
    static gfx::Image applyMasterIntensity(const gfx::Image& image, double intensity, const gfx::Rect& canvas);

    ImageCache& imageCache() { return m_imageCache; }

private:
    gfx::Image sourceImage(const LayerSourceReference& source, const gfx::Rect& canvas, double time);

    ImageCache m_imageCache;
};

}  // namespace kel::rendering
