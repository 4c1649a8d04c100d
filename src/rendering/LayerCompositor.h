#pragma once

#include "platform/MediaClock.h"
#include "platform/gfx/Image.h"
#include "rendering/CanvasWarmer.h"
#include "rendering/ImageCache.h"
#include "rendering/LastFrameHold.h"
#include "rendering/model/RenderStateSnapshot.h"

#include <chrono>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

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
//
// Given a warmer, a layer whose new source is ready also goes on showing what
// it showed while the canvas with the new source is of a shape never drawn:
// the warmer draws it first, off the render thread, so that the program it
// needs is not built inside a tick (for at most kWarmUpLimit). The canvases
// that a picture ready at intensity 0 makes when it fades up are warmed up
// before the fade.
class LayerCompositor {
public:
    // The largest blur radius used, in canvas pixels; larger stored values
    // are capped (they would otherwise stall the render thread).
    static constexpr double kMaxBlurRadius = 40;
    // Media-clock seconds a cut waits for its canvas's warm-up at most.
    static constexpr double kWarmUpLimit = 1.5;

    LayerCompositor(gfx::Renderer& renderer, const MediaClock& clock, WorkerPool& pictureDecoding,
                    ImageCache::Decoder decoder = &images::ImageFileDecoder::decode,
                    std::unique_ptr<CanvasWarmer> warmer = nullptr);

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
    // A layer drawn in this composition and the source image it shows.
    struct LayerPick {
        control::LayerID layer;
        const LayerRenderState* state = nullptr;
        gfx::Image shown;  // its source's own image, or the one held
        bool own = false;  // `shown` is its source's own image, not yet remembered
        LastFrameHold::SourceIdentity source = 0;
    };
    struct WarmUpWait {
        std::uint64_t shape = 0;  // of the canvas waited for
        double since = 0;
    };

    gfx::Image sourceImage(const LayerSourceReference& source, const gfx::Rect& canvas, double time);
    // Whether a source that gave no image will give one: still loading,
    // rather than empty or failed.
    bool stillLoading(const LayerSourceReference& source) const;
    // The pick of a layer above intensity 0 for this composition; none when
    // it draws nothing. A held image is remembered at once, the source's own
    // only by remember().
    std::optional<LayerPick> pick(control::LayerID layer, const LayerRenderState& state, const gfx::Rect& canvas,
                                  double time);
    // The layers blended over black, then the master steps. With
    // `beforeCuts`, a layer whose own image is of a new source shows what it
    // showed before instead.
    gfx::Image canvasOf(const MasterRenderState& master, const std::vector<LayerPick>& picks, const gfx::Rect& canvas,
                        bool beforeCuts) const;
    bool cutsToNewSource(const LayerPick& pick) const;
    // The canvas to show while `canvas`, new in shape because a layer cuts to
    // a new source, is warmed up; none when it is to be shown now.
    std::optional<gfx::Image> whileWarmingUp(const MasterRenderState& master, const std::vector<LayerPick>& picks,
                                             const gfx::Image& canvas, const gfx::Rect& canvasRect, double time);
    // Has the canvases warmed up that the pictures ready at intensity 0 make
    // when they fade up, so that a fade starts and ends without a program
    // built in a tick.
    void warmFadeUps(const MasterRenderState& master, const std::vector<LayerPick>& picks,
                     const std::vector<LayerPick>& fadeUps, const gfx::Rect& canvasRect);
    // A canvas of this shape was composed before, so the engine drew it, or
    // the warmer drew one.
    bool drawnBefore(const gfx::Image& canvas, const gfx::Rect& canvasRect);
    void recordDrawn(std::uint64_t shape);
    // Remembers the picks' own images, those of a new source only with
    // `cuts`, and the shape of the canvas they make.
    void remember(const std::vector<LayerPick>& picks, bool cuts, const gfx::Image& canvas, double time);
    // The source image fitted, cropped, transformed, filtered and faded.
    static gfx::Image placed(const LayerRenderState& state, const gfx::Image& source, const gfx::Rect& canvas);

    ImageCache m_imageCache;
    LastFrameHold m_hold;
    bool m_sourcesLoading = false;  // in the last composition
    // After the image cache: joined first, so its last references to the
    // cache's textures go while the cache still runs.
    std::unique_ptr<CanvasWarmer> m_warmer;
    std::unordered_set<std::uint64_t> m_drawnShapes;  // of canvases composed or warmed up
    std::optional<WarmUpWait> m_warmUpWait;
};

}  // namespace kel::rendering
