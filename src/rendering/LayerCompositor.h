#pragma once

#include "platform/MediaClock.h"
#include "platform/gfx/Image.h"
#include "rendering/ImageCache.h"
#include "rendering/LastFrameHold.h"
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
// the pool it is given, which must outlive it.
//
// A layer whose source has no image yet (a picture being decoded or
// uploaded, a video, shader or receiver before its first frame) goes on
// showing the image it showed last, for at most LastFrameHold::kLimit, and
// cuts to the new source in the composition where it is ready. A failed
// source, an empty one and a layer at intensity 0 show nothing at once. A
// picture on a layer at intensity 0 is decoded and uploaded all the same, so
// that a fade-up shows it from its first step.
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
    // True after a composition that lacks a source still loading (a picture
    // being decoded or uploaded, also for a layer at intensity 0, or another
    // source before its first frame): composing again may show more.
    bool picturesPending() const { return m_sourcesLoading || m_imageCache.decoding(); }
    // For one-shot callers (tools, tests), never the render loop: composes
    // again, waiting for the decodes, until the canvas lacks no picture or
    // `limit` has passed.
    gfx::Image composeWithPictures(const RenderStateSnapshot& snapshot, double width, double height, double time,
                                   std::chrono::milliseconds limit);
    // One layer on the canvas from its source's image alone (no image held);
    // none when it draws nothing.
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
    // Whether a source that gave no image will give one: still loading,
    // rather than empty or failed.
    bool stillLoading(const LayerSourceReference& source) const;
    // The source image the layer shows in this composition, its own or held.
    gfx::Image shownSourceImage(control::LayerID layer, const LayerRenderState& state, const gfx::Rect& canvas,
                                double time);
    // The source image fitted, cropped, transformed, filtered and faded.
    static gfx::Image placed(const LayerRenderState& state, const gfx::Image& source, const gfx::Rect& canvas);

    ImageCache m_imageCache;
    LastFrameHold m_hold;
    bool m_sourcesLoading = false;  // in the last composition
};

}  // namespace kel::rendering
