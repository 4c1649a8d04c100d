/*
 * Composes a snapshot's layers into one canvas per call. Each drawn layer takes its source image,
 * or a held one from LastFrameHold. That image is fitted, cropped, moved, colour-adjusted and
 * faded, then blended in kLayerIDs order over black, followed by the master crop, transform and
 * intensity. With a CanvasWarmer, a canvas whose shape is not yet known as drawn is handed to the
 * warmer; meanwhile, for up to kWarmUpLimit, layers cutting to a new source keep their previous
 * image, provided that older canvas is already drawn. Layers at intensity 0 still request their
 * pictures, and their half and full fade shapes are warmed ahead. remember updates the holds and
 * the drawn shapes after each composition.
 */
#include "rendering/LayerCompositor.h"

#include "platform/PixelBuffer.h"
#include "platform/gfx/Renderer.h"
#include "rendering/CanvasComposer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kel::rendering {

namespace {

// Values within this of neutral count as neutral, so tiny values add no filter pass.
constexpr double kNeutralThreshold = 0.0001;
// Intensities at or above this skip the opacity pass.
constexpr double kFullIntensity = 0.9999;
// Each crop fraction is clamped to 0.4, so top plus bottom removes at most 0.8 of the height.
constexpr double kMaxCrop = 0.4;
// Zero and negative scales are raised to this by std::max.
constexpr double kMinScale = 0.01;

// A filter that yields nothing leaves its input as it was.
gfx::Image orInput(const gfx::Image& result, const gfx::Image& input)
{
    return result ? result : input;
}

double clampCrop(double fraction)
{
    return std::clamp(fraction, 0.0, kMaxCrop);
}

gfx::Image blackCanvas(const gfx::Rect& canvas)
{
    return gfx::Image::constantColor({0, 0, 0, 1}).cropped(canvas);
}

gfx::BlendMode toBlendMode(control::LayerBlendMode mode)
{
    using L = control::LayerBlendMode;
    using B = gfx::BlendMode;
    switch (mode) {
    case L::normal: return B::normal;
    case L::darken: return B::darken;
    case L::multiply: return B::multiply;
    case L::colorBurn: return B::colorBurn;
    case L::linearBurn: return B::linearBurn;
    case L::lighten: return B::lighten;
    case L::screen: return B::screen;
    case L::overlay: return B::overlay;
    case L::softLight: return B::softLight;
    case L::hardLight: return B::hardLight;
    case L::vividLight: return B::vividLight;
    case L::difference: return B::difference;
    case L::exclusion: return B::exclusion;
    case L::subtract: return B::subtract;
    }
    // Reached only for a value outside the listed cases; such a value draws as normal.
    return B::normal;
}

// Scale by s and turn by θ about (cx, cy), then move by (dx, dy).
gfx::Affine turnAbout(double s, double theta, double cx, double cy, double dx, double dy)
{
    const double a = s * std::cos(theta);
    const double b = s * std::sin(theta);
    // Under x' = a·x + c·y + tx and y' = b·x + d·y + ty, these translations send the centre (cx,
    // cy) to (cx + dx, cy + dy). For example, s = 1 and θ = 0 give a = 1, b = 0 and a pure move by
    // (dx, dy).
    return {a, b, -b, a, cx + dx - (a * cx - b * cy), cy + dy - (b * cx + a * cy)};
}

// The rectangle left after removing the fractions (clamped to 0...0.4) from
// r, the bottom crop raising the lower edge since y points up; none when every
// fraction is negligible.
std::optional<gfx::Rect> croppedRect(const gfx::Rect& r, double top, double bottom, double left, double right)
{
    top = clampCrop(top);
    bottom = clampCrop(bottom);
    left = clampCrop(left);
    right = clampCrop(right);
    if (top <= kNeutralThreshold && bottom <= kNeutralThreshold && left <= kNeutralThreshold &&
        right <= kNeutralThreshold)
        return std::nullopt;
    // Worked example: r is 1000×500 at the origin, with top 0.1, bottom 0.2, left 0 and right 0.5
    // (clamped to 0.4). That gives x 0, y 100, width 600 and height 350. Each side has a floor of
    // 1.
    return gfx::Rect{r.x + r.width * left, r.y + r.height * bottom,
                     std::max(r.width - r.width * left - r.width * right, 1.0),
                     std::max(r.height - r.height * top - r.height * bottom, 1.0)};
}

// One source from another across compositions. An object's address may be
// reused by a later one; that costs at most a cut without its warm-up.
LastFrameHold::SourceIdentity identityOf(const LayerSourceReference& source)
{
    // A file is identified by a hash of its path text, so two references to one path match. Other
    // sources use their object's address, and NoSource uses 0.
    struct Visitor {
        LastFrameHold::SourceIdentity operator()(const ImageFileSource& file) const
        {
            return std::hash<std::string>{}(file.path.native());
        }
        LastFrameHold::SourceIdentity operator()(const std::shared_ptr<VideoFrameSource>& video) const
        {
            return address(video.get());
        }
        LastFrameHold::SourceIdentity operator()(const std::shared_ptr<ShaderFrameSource>& shader) const
        {
            return address(shader.get());
        }
        LastFrameHold::SourceIdentity operator()(const NDIReceiverSource& ndi) const
        {
            return address(ndi.receiver.get());
        }
        LastFrameHold::SourceIdentity operator()(const OMTReceiverSource& omt) const
        {
            return address(omt.receiver.get());
        }
        LastFrameHold::SourceIdentity operator()(const NoSource&) const { return 0; }
        static LastFrameHold::SourceIdentity address(const void* object)
        {
            return reinterpret_cast<std::uintptr_t>(object);
        }
    };
    return std::visit(Visitor{}, source);
}

}  // namespace

// The image cache decodes on pictureDecoding and uploads through the renderer's context. A null
// warmer turns off warm-up, fade-up warming and drawn-shape tracking.
LayerCompositor::LayerCompositor(gfx::Renderer& renderer, const MediaClock& clock, WorkerPool& pictureDecoding,
                                 ImageCache::Decoder decoder, std::unique_ptr<CanvasWarmer> warmer)
    : m_imageCache(renderer.context(), clock, pictureDecoding, std::move(decoder))
    , m_warmer(std::move(warmer))
{
}

gfx::Image LayerCompositor::compose(const RenderStateSnapshot& snapshot, double width, double height, double time)
{
    // The negated comparisons also reject NaN sizes.
    if (!(width >= 1) || !(height >= 1))
        return {};
    const gfx::Rect canvasRect{0, 0, width, height};
    // Reset on each call; pick and whileWarmingUp raise it for this composition only.
    m_sourcesLoading = false;
    std::vector<LayerPick> picks;
    picks.reserve(control::kLayerIDs.size());
    std::vector<LayerPick> fadeUps;  // pictures ready on layers at intensity 0
    for (control::LayerID id : control::kLayerIDs) {
        const auto state = snapshot.layers.find(id);
        // A layer missing from the snapshot drops its held image, so it starts from nothing if it
        // comes back.
        if (state == snapshot.layers.end()) {
            m_hold.forget(id);
            continue;
        }
        if (state->second.intensity <= 0) {
            // Not drawn, and no other source is asked for a frame; but a
            // picture is asked for, so that it is decoded, uploaded and kept
            // cached by the time the layer fades up.
            m_hold.forget(id);
            if (const auto* file = std::get_if<ImageFileSource>(&state->second.source)) {
                // Pictures of hidden layers are queued for warming only when a warmer exists; the
                // cache request itself happens regardless.
                if (gfx::Image picture = m_imageCache.image(file->path); picture && m_warmer)
                    fadeUps.push_back({id, &state->second, std::move(picture), true, 0});
            }
            continue;
        }
        if (auto picked = pick(id, state->second, canvasRect, time))
            picks.push_back(std::move(*picked));
    }
    m_imageCache.trim();
    // The full canvas, with every new source, is composed first; it is what the warmer is given if
    // a cut is held back.
    const gfx::Image canvas = canvasOf(snapshot.master, picks, canvasRect, false);
    warmFadeUps(snapshot.master, picks, fadeUps, canvasRect);
    // While a cut is held back, only picks continuing their held source are remembered, so the cut
    // is detected again on the next call.
    if (auto meanwhile = whileWarmingUp(snapshot.master, picks, canvas, canvasRect, time)) {
        remember(picks, false, *meanwhile, time);
        return *meanwhile;
    }
    // Clearing the wait makes the next cut start a fresh kWarmUpLimit timer.
    m_warmUpWait.reset();
    remember(picks, true, canvas, time);
    return canvas;
}

// Composes again after each wait, so pictures decoded meanwhile appear. Returns the last canvas
// once nothing is decoding or the deadline has passed.
gfx::Image LayerCompositor::composeWithPictures(const RenderStateSnapshot& snapshot, double width, double height,
                                                double time, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    gfx::Image canvas = compose(snapshot, width, height, time);
    while (m_imageCache.decoding() && std::chrono::steady_clock::now() < deadline) {
        m_imageCache.waitForDecodes(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
        canvas = compose(snapshot, width, height, time);
    }
    return canvas;
}

gfx::Image LayerCompositor::sourceImage(const LayerSourceReference& source, const gfx::Rect& canvas, double time)
{
    struct Visitor {
        LayerCompositor& self;
        const gfx::Rect& canvas;
        double time;
        gfx::Image operator()(const ImageFileSource& file) const { return self.m_imageCache.image(file.path); }
        gfx::Image operator()(const std::shared_ptr<VideoFrameSource>& video) const
        {
            return video ? gfx::Image::fromPixelBuffer(video->framePixels(time)) : gfx::Image();
        }
        gfx::Image operator()(const std::shared_ptr<ShaderFrameSource>& shader) const
        {
            // Shaders render at the canvas size, while videos and receivers supply their own pixel
            // buffers.
            return shader ? shader->renderFrame(time, canvas.width, canvas.height) : gfx::Image();
        }
        gfx::Image operator()(const NDIReceiverSource& ndi) const { return fromReceiver(ndi.receiver); }
        gfx::Image operator()(const OMTReceiverSource& omt) const { return fromReceiver(omt.receiver); }
        gfx::Image operator()(const NoSource&) const { return {}; }
        static gfx::Image fromReceiver(const std::shared_ptr<ReceiverFrameSource>& receiver)
        {
            // Wrapped, not copied: the leaf keeps the receiver's buffer alive.
            return receiver ? gfx::Image::fromPixelBuffer(receiver->takeLatestPixelBuffer()) : gfx::Image();
        }
    };
    return std::visit(Visitor{*this, canvas, time}, source);
}

bool LayerCompositor::stillLoading(const LayerSourceReference& source) const
{
    struct Visitor {
        const LayerCompositor& self;
        bool operator()(const ImageFileSource& file) const { return self.m_imageCache.loading(file.path); }
        // A video or shader counts as loading until it reports failure, so its last frame can be
        // held while it has none.
        bool operator()(const std::shared_ptr<VideoFrameSource>& video) const { return video && !video->failed(); }
        bool operator()(const std::shared_ptr<ShaderFrameSource>& shader) const
        {
            return shader && !shader->failed();
        }
        // A receiver has no failure of its own: it waits for a sender.
        bool operator()(const NDIReceiverSource& ndi) const { return ndi.receiver != nullptr; }
        bool operator()(const OMTReceiverSource& omt) const { return omt.receiver != nullptr; }
        bool operator()(const NoSource&) const { return false; }
    };
    return std::visit(Visitor{*this}, source);
}

// An own image wins. Otherwise the layer may show its held image, marked as not own so that
// remember never stores it as fresh.
std::optional<LayerCompositor::LayerPick> LayerCompositor::pick(control::LayerID layer,
                                                                 const LayerRenderState& state,
                                                                 const gfx::Rect& canvas, double time)
{
    const LastFrameHold::SourceIdentity source = identityOf(state.source);
    gfx::Image image = sourceImage(state.source, canvas, time);
    if (image)
        return LayerPick{layer, &state, std::move(image), true, source};
    const bool loading = stillLoading(state.source);
    // One loading source makes the whole composition count as loading.
    m_sourcesLoading = m_sourcesLoading || loading;
    gfx::Image held = m_hold.shown(layer, {}, source, loading, time);
    if (!held)
        return std::nullopt;
    return LayerPick{layer, &state, std::move(held), false, source};
}

bool LayerCompositor::cutsToNewSource(const LayerPick& pick) const
{
    // A cut is an own image whose source differs from the one held for the layer; a layer with
    // nothing held also counts.
    return pick.own && !m_hold.shows(pick.layer, pick.source);
}

gfx::Image LayerCompositor::canvasOf(const MasterRenderState& master, const std::vector<LayerPick>& picks,
                                     const gfx::Rect& canvasRect, bool beforeCuts) const
{
    gfx::Image canvas = blackCanvas(canvasRect);
    for (const LayerPick& pick : picks) {
        // With beforeCuts, a cutting layer shows its last image instead; if it has none, the layer
        // is skipped.
        const gfx::Image source = beforeCuts && cutsToNewSource(pick) ? m_hold.last(pick.layer) : pick.shown;
        const gfx::Image layer = source ? placed(*pick.state, source, canvasRect) : gfx::Image();
        if (!layer)
            continue;
        // A failed blend leaves the canvas as it was.
        const gfx::Image blended = layer.blended(toBlendMode(pick.state->blendMode), canvas);
        if (blended)
            canvas = blended.cropped(canvasRect);
    }
    canvas = applyMasterTransform(master, canvas, canvasRect);
    return applyMasterIntensity(canvas, master.intensity, canvasRect);
}

std::optional<gfx::Image> LayerCompositor::whileWarmingUp(const MasterRenderState& master,
                                                          const std::vector<LayerPick>& picks,
                                                          const gfx::Image& canvas, const gfx::Rect& canvasRect,
                                                          double time)
{
    // Holding back happens only with a warmer, at least one cutting layer, and a new canvas not
    // yet known as drawn.
    if (!m_warmer)
        return std::nullopt;
    if (std::none_of(picks.begin(), picks.end(), [this](const LayerPick& p) { return cutsToNewSource(p); }))
        return std::nullopt;
    if (drawnBefore(canvas, canvasRect))
        return std::nullopt;
    const std::uint64_t shape = canvas.shape();
    // A different shape starts a new wait at this time. The same shape keeps its start, so one
    // canvas is held back for at most kWarmUpLimit.
    if (!m_warmUpWait || m_warmUpWait->shape != shape)
        m_warmUpWait = WarmUpWait{shape, time};
    // Written so that a time that is not a number ends the wait too.
    if (!(time - m_warmUpWait->since <= kWarmUpLimit))
        return std::nullopt;
    gfx::Image meanwhile = canvasOf(master, picks, canvasRect, true);
    // Showing the layers as they were is worth it only if that canvas is
    // drawn already; a new one would cost the render thread the same.
    if (!drawnBefore(meanwhile, canvasRect))
        return std::nullopt;
    // The warmer receives the finished form of the new canvas, and the composition reports itself
    // as loading while the older canvas is shown.
    m_warmer->warm(finishedCanvas(canvas, canvasRect), canvasRect);
    m_sourcesLoading = true;
    return meanwhile;
}

void LayerCompositor::warmFadeUps(const MasterRenderState& master, const std::vector<LayerPick>& picks,
                                  const std::vector<LayerPick>& fadeUps, const gfx::Rect& canvasRect)
{
    // A fade's first steps draw the layer faded, its last at full: two shapes.
    for (const LayerPick& fadeUp : fadeUps) {
        // Each faded copy goes before the first pick with a higher layer ID, so it blends at the
        // layer's place among the others.
        for (const double intensity : {0.5, 1.0}) {
            // The inserted pick points at this local copy, which lives through this iteration's
            // canvasOf.
            LayerRenderState state = *fadeUp.state;
            state.intensity = intensity;
            std::vector<LayerPick> faded = picks;
            const auto above = std::find_if(faded.begin(), faded.end(),
                                            [&](const LayerPick& p) { return p.layer > fadeUp.layer; });
            faded.insert(above, LayerPick{fadeUp.layer, &state, fadeUp.shown, true, 0});
            const gfx::Image canvas = canvasOf(master, faded, canvasRect, false);
            if (!drawnBefore(canvas, canvasRect))
                m_warmer->warm(finishedCanvas(canvas, canvasRect), canvasRect);
        }
    }
}

// Checks the local set first, then asks the warmer about the finished canvas's shape; a warmer hit
// is cached in the local set.
bool LayerCompositor::drawnBefore(const gfx::Image& canvas, const gfx::Rect& canvasRect)
{
    const std::uint64_t shape = canvas.shape();
    if (m_drawnShapes.count(shape) > 0)
        return true;
    if (!m_warmer || !m_warmer->warmed(finishedCanvas(canvas, canvasRect).shape()))
        return false;
    // Kept here, so that the next compositions ask no other thread.
    recordDrawn(shape);
    return true;
}

void LayerCompositor::recordDrawn(std::uint64_t shape)
{
    // Once the set holds kShapesKept entries it is cleared entirely, which keeps it no larger than
    // that count.
    if (m_drawnShapes.size() >= CanvasWarmer::kShapesKept)
        m_drawnShapes.clear();
    m_drawnShapes.insert(shape);
}

void LayerCompositor::remember(const std::vector<LayerPick>& picks, bool cuts, const gfx::Image& canvas,
                               double time)
{
    for (const LayerPick& pick : picks) {
        // With cuts false, a cutting layer keeps its old held image and source, so cutsToNewSource
        // stays true for it on the next call.
        if (pick.own && (cuts || !cutsToNewSource(pick)))
            m_hold.shown(pick.layer, pick.shown, pick.source, false, time);
    }
    // The shown canvas counts as drawn, so an identical canvas later needs no warm-up.
    if (m_warmer)
        recordDrawn(canvas.shape());
}

// Places one layer on its own, without holds or warm-up; intensity 0 or a missing image gives
// nothing.
gfx::Image LayerCompositor::layerImage(const LayerRenderState& state, const gfx::Rect& canvas, double time)
{
    if (state.intensity <= 0)
        return {};
    const gfx::Image source = sourceImage(state.source, canvas, time);
    return source ? placed(state, source, canvas) : gfx::Image();
}

gfx::Image LayerCompositor::placed(const LayerRenderState& state, const gfx::Image& source, const gfx::Rect& canvas)
{
    const FittedLayerImage fitted = fit(source, canvas);
    // Cropping uses the fitted rectangle before any move, so crop fractions refer to the
    // letterboxed image, not the canvas.
    gfx::Image image = crop(fitted.image, fitted.rect, state.cropTop, state.cropBottom, state.cropLeft, state.cropRight);

    const double s = std::max(state.scale, kMinScale);
    const gfx::Point centre = image.extent().center();
    // The image scales and turns about the centre of its own cropped extent. Position is a
    // fraction of the canvas: positionX 0.1 on a 1920-wide canvas moves it 192 right.
    image = orInput(image.transformed(turnAbout(s, state.rotationRadians, centre.x, centre.y,
                                                canvas.width * state.positionX, canvas.height * state.positionY)),
                    image);

    if (std::abs(state.red - 1) > kNeutralThreshold || std::abs(state.green - 1) > kNeutralThreshold ||
        std::abs(state.blue - 1) > kNeutralThreshold) {
        // Per-channel gains scale red, green and blue; alpha is passed through unchanged.
        image = orInput(image.colorMatrix({float(state.red), 0, 0, 0}, {0, float(state.green), 0, 0},
                                          {0, 0, float(state.blue), 0}, {0, 0, 0, 1}, {0, 0, 0, 0}),
                        image);
    }
    // Only a positive hue angle is applied.
    if (state.hueAngle > 0)
        image = orInput(image.hueAdjusted(state.hueAngle), image);
    constexpr float kNeutralFloat = 0.0001f;
    if (std::abs(state.saturation - 1.0f) > kNeutralFloat || std::abs(state.contrast - 1.0f) > kNeutralFloat)
        image = orInput(image.colorControls(state.saturation, 0, state.contrast), image);
    if (state.blurRadius > kNeutralThreshold) {
        const float radius = static_cast<float>(std::min(state.blurRadius, kMaxBlurRadius));
        // Blur spreads the extent, so the result is cropped back to the canvas; the radius is
        // capped at kMaxBlurRadius.
        image = orInput(image.gaussianBlurred(radius), image).cropped(canvas);
    }
    if (state.intensity < kFullIntensity)
        image = applyOpacity(image, state.intensity);
    return image.cropped(canvas);
}

FittedLayerImage LayerCompositor::fit(const gfx::Image& image, const gfx::Rect& canvas)
{
    const gfx::Rect e = image.extent();
    // An infinite extent (a generator) has nothing to fit: it fills the canvas.
    if (e.isEmpty() || !e.isFinite())
        return {image.cropped(canvas), canvas};
    // Worked example: a 1000×1000 image on a 1920×1080 canvas gives s = min(1.92, 1.08) = 1.08.
    // That yields a 1080×1080 image at ox 420, oy 0, centred with bars either side.
    const double s = std::min(canvas.width / e.width, canvas.height / e.height);
    const double w = e.width * s;
    const double h = e.height * s;
    const double ox = canvas.x + (canvas.width - w) / 2;
    const double oy = canvas.y + (canvas.height - h) / 2;
    const gfx::Affine place{s, 0, 0, s, ox - e.x * s, oy - e.y * s};
    // The fitted rectangle is returned with the image so that crop can measure fractions against
    // it.
    return {orInput(image.transformed(place), image), gfx::Rect{ox, oy, w, h}};
}

gfx::Image LayerCompositor::crop(const gfx::Image& image, const gfx::Rect& fitted, double top, double bottom,
                                 double left, double right)
{
    // Rejects zero, negative and NaN sizes, leaving the image uncropped.
    if (!(fitted.width > 0) || !(fitted.height > 0))
        return image;
    const auto kept = croppedRect(fitted, top, bottom, left, right);
    return kept ? orInput(image.cropped(*kept), image) : image;
}

gfx::Image LayerCompositor::applyOpacity(const gfx::Image& image, double factor)
{
    // Only the alpha row is scaled by factor; the colour rows pass through.
    return orInput(image.colorMatrix({1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, float(factor)}, {0, 0, 0, 0}),
                   image);
}

gfx::Image LayerCompositor::applyMasterCrop(const gfx::Image& image, const gfx::Rect& canvas, double top,
                                            double bottom, double left, double right)
{
    const auto rect = croppedRect(canvas, top, bottom, left, right);
    if (!rect)
        return image.cropped(canvas);
    const gfx::Image kept = orInput(image.cropped(*rect), image);
    const gfx::Image transparent = gfx::Image::constantColor({0, 0, 0, 0}).cropped(canvas);
    // Laying the kept part over a transparent canvas leaves the cropped-away area empty while the
    // extent covers the canvas again.
    return kept.sourceOver(transparent).cropped(canvas);
}

gfx::Image LayerCompositor::applyMasterTransform(const MasterRenderState& master, const gfx::Image& image,
                                                 const gfx::Rect& canvas)
{
    gfx::Image result =
        applyMasterCrop(image, canvas, master.cropTop, master.cropBottom, master.cropLeft, master.cropRight);
    const double s = std::max(master.scale, kMinScale);
    const gfx::Point centre = canvas.center();
    const gfx::Affine map = turnAbout(s, master.rotationRadians, centre.x, centre.y, canvas.width * master.positionX,
                                      canvas.height * master.positionY);
    // The identity map changes nothing; leaving it out keeps the pass lean.
    if (map != gfx::Affine{})
        result = orInput(result.transformed(map), result);
    return result.cropped(canvas);
}

gfx::Image LayerCompositor::applyMasterIntensity(const gfx::Image& image, double intensity, const gfx::Rect& canvas)
{
    if (intensity < kFullIntensity)
        return applyOpacity(image, intensity).cropped(canvas).sourceOver(blackCanvas(canvas)).cropped(canvas);
    return image.cropped(canvas);
}

}  // namespace kel::rendering
