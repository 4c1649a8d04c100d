/*
 * Core is the render thread's side of RenderEngine: it makes the GL context, renderer and
 * compositor on that thread, holds the registered surfaces, the tap, the staged preview and the
 * counters, and runs each frame. createGraphics runs first, and start then schedules tick every
 * 1/30 s through a weak pointer. Each tick picks the live surfaces and the tap and reads the
 * newest snapshot. It composes or reuses the cached canvas (or renders the staged preview), draws
 * every surface through drawSurface, fills the tap buffer through renderTapPixelBuffer, records
 * timings to choose the next tier, and hands its references to the deferred release. release tears
 * the GL side down in dependency order, after which start, tick, attach and staging do nothing.
 */
#include "rendering/RenderEngineCore.h"

#include "platform/Log.h"
#include "platform/gfx/GlContext.h"
#include "platform/gfx/Renderer.h"
#include "rendering/CanvasComposer.h"
#include "rendering/CanvasWarmer.h"
#include "rendering/DrawableMapping.h"
#include "rendering/FramebufferReadback.h"
#include "rendering/LayerCanvasComposer.h"
#include "rendering/MetalOutputSurface.h"
#include "rendering/RenderFrameTap.h"
#include "rendering/SurfaceTarget.h"
#include "rendering/model/LayerFrameSources.h"

#include <epoxy/gl.h>

#include <chrono>
#include <cmath>
#include <exception>

namespace kel::rendering {

namespace {

const std::shared_ptr<spdlog::logger>& log()
{
    // A function-local static, so the logger is made once, on first use, and the language makes
    // that first use thread-safe.
    static const auto logger = kel::logger("RenderEngine");
    return logger;
}

// About 33.3 ms, converted to the steady clock's own tick type for the queue's repeating timer.
constexpr auto kTickInterval = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
    std::chrono::duration<double>(1.0 / 30.0));
// Reported with every submitted tap frame as a rate of 30/1 frames per second.
constexpr std::int32_t kTapRateNumerator = 30;
constexpr std::int32_t kTapRateDenominator = 1;
// Buffers a consumer may hold at once before tap frames are skipped.
constexpr int kTapBuffersOut = 4;

double steadySeconds()
{
    using namespace std::chrono;
    // Seconds from the steady clock's epoch; only differences between two calls mean anything.
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double canvasAxis(double value)
{
    // Checked first because std::max would not reject NaN; so (NaN, 0.4, 1920) become (1, 1,
    // 1920).
    if (!std::isfinite(value))
        return 1;
    return std::max(value, 1.0);
}

bool usableDrawable(const DrawableSize& size)
{
    // Rejects NaN, infinite and sub-pixel sizes, for example 0.5 × 300, before any mapping is
    // built for them.
    return std::isfinite(size.width) && std::isfinite(size.height) && size.width >= 1 && size.height >= 1;
}

int wholePixels(double value)
{
    // Rounds, e.g. 1919.6 to 1920, and caps the value before the cast so an infinite or huge value
    // cannot overflow int.
    return static_cast<int>(std::min(std::round(value), static_cast<double>(PixelBuffer::kMaxSide + 1)));
}

}  // namespace

RenderEngine::Core::Core(Dependencies dependencies, std::shared_ptr<RenderStateStore> stateStore,
                         std::weak_ptr<SerialQueue> queue, std::shared_ptr<WorkerPool> pictureDecoding)
    : m_deps(std::move(dependencies))
    , m_stateStore(std::move(stateStore))
    , m_queue(std::move(queue))
    , m_pictureDecoding(std::move(pictureDecoding))
{
    // Defaults are filled here so the rest of the core calls the clock and the stopwatch without
    // null checks.
    if (!m_deps.mediaClock)
        m_deps.mediaClock = std::make_shared<SteadyMediaClock>();
    if (!m_deps.stopwatch)
        m_deps.stopwatch = steadySeconds;
    // A held tier applies from the very first frame, not only after the first measurement.
    if (m_deps.heldScaleTier)
        m_scaleTier = *m_deps.heldScaleTier;
}

RenderEngine::Core::~Core() = default;

// On failure, context, renderer and compositor all stay null; ticks still run their gating but
// deliver nothing.
void RenderEngine::Core::createGraphics()
{
    std::unique_ptr<gfx::GlContext> made;
    // Keeps the last failure's reason for the single log line below.
    std::string reason = "no context factory";
    if (m_deps.contextFactory) {
        try {
            made = m_deps.contextFactory();
            if (!made)
                reason = "the context factory gave none";
        } catch (const std::exception& error) {
            reason = error.what();
        } catch (...) {
            reason = "the context factory failed";
        }
    }
    // A context not current on this thread is made current; one that cannot be is dropped, so no
    // GL call ever runs without a current context.
    if (made && !made->isCurrent() && !made->makeCurrent()) {
        reason = "the context could not be made current on the render thread";
        made.reset();
    }
    if (!made) {
        log()->error("No GL context ({}); the render engine runs without delivering frames", reason);
        return;
    }
    // Shared so the engine can hand it out; the renderer and the compositor keep references to it,
    // which is why release resets them before the context.
    context = std::shared_ptr<gfx::GlContext>(std::move(made));
    m_renderer = std::make_unique<gfx::Renderer>(*context);
    // A custom factory gets only the renderer and the clock; the default compositor also borrows
    // the picture-decoding pool and a warmer made for this context.
    if (m_deps.composerFactory)
        m_compositor = m_deps.composerFactory(*m_renderer, *m_deps.mediaClock);
    else
        m_compositor = std::make_unique<LayerCanvasComposer>(*m_renderer, *m_deps.mediaClock, *m_pictureDecoding,
                                                             &images::ImageFileDecoder::decode,
                                                             CanvasWarmer::create(*context));
}

void RenderEngine::Core::release()
{
    // The timer goes first so no tick can start while the objects below are being torn down.
    m_timer.cancel();
    m_released = true;
    for (const auto& entry : m_outputSurfaces) {
        auto surface = entry.lock();
        if (!surface)
            continue;
        // Each target frees its framebuffers while the context is still alive; the surface itself
        // goes to the release queue so it is never last dropped here.
        if (auto target = surface->target())
            target->releaseGraphics();
        handOver(std::move(surface));
    }
    m_outputSurfaces.clear();
    m_cachedComposedImage = {};
    m_tapPixelBufferPool.reset();
    m_frameTap.reset();
    handOver(std::move(stagedShaderPreviewSource));  // leaves it empty
    onPerformanceUpdate = nullptr;
    // Compositor before renderer (it was built on the renderer), renderer before the context.
    m_compositor.reset();
    m_renderer.reset();
    if (context) {
        // Pending GL deletions run while the context still exists; retire then destroys the native
        // part on this thread.
        context->runDeferredDeletions();
        context->retire();
        context.reset();
    }
}

void RenderEngine::Core::start()
{
    // A second start, or a start after release, does nothing.
    if (m_timerStarted || m_released)
        return;
    // The queue is held weakly: once the engine has dropped it, no timer is made.
    const auto queue = m_queue.lock();
    if (!queue)
        return;
    m_timerStarted = true;
    ++m_stats.timersCreated;
    // The timer holds the core weakly, so a pending timer neither keeps the core alive nor calls
    // into it once it is gone.
    std::weak_ptr<Core> weak = weak_from_this();
    m_timer = queue->scheduleRepeating(kTickInterval, [weak] {
        if (auto core = weak.lock())
            core->tick();
    });
}

void RenderEngine::Core::attachOutputSurface(std::shared_ptr<MetalOutputSurface> surface)
{
    // Registered weakly; the surface receives the context, which is null when none could be made.
    // After release it is not registered at all.
    if (surface && !m_released) {
        m_outputSurfaces.insert(surface);
        surface->configure(context);
    }
    // The task's own strong reference, not the registration, is what is handed over here, in both
    // branches.
    handOver(std::move(surface));  // its owner may have let go meanwhile
}

void RenderEngine::Core::detachOutputSurface(const std::weak_ptr<MetalOutputSurface>& surface, bool all)
{
    // The all flag serves the null detach, clearing every surface.
    if (all)
        m_outputSurfaces.clear();
    else
        m_outputSurfaces.erase(surface);
}

void RenderEngine::Core::setLogicalCanvasSize(double width, double height)
{
    const double w = canvasAxis(width);
    const double h = canvasAxis(height);
    // Normalised values are compared, so a repeated size, e.g. (0, 0) twice, stored both times as
    // 1 × 1, keeps the cached canvas.
    if (w == m_logicalWidth && h == m_logicalHeight)
        return;
    m_logicalWidth = w;
    m_logicalHeight = h;
    dropCachedCanvas();
}

void RenderEngine::Core::dropCachedCanvas()
{
    // With the image empty the reuse test in tick fails, so the next frame composes afresh.
    m_cachedComposedImage = {};
    m_lastComposedVersion = 0;
    m_lastComposedWidth = 0;
    m_lastComposedHeight = 0;
}

void RenderEngine::Core::setStagedShaderPreviewSource(std::shared_ptr<ShaderFrameSource> source)
{
    // After the swap `source` holds the previous preview; after release the new one is not kept
    // and goes straight to the hand-over.
    if (!m_released)
        std::swap(stagedShaderPreviewSource, source);
    handOver(std::move(source));
}

void RenderEngine::Core::clearStagedShaderPreviewSource(const std::weak_ptr<ShaderFrameSource>& source)
{
    // Compared by owner: locking `source` could make this thread the last
    // holder of some other source.
    const auto& staged = stagedShaderPreviewSource;
    // Two owner_before checks that are both false mean the same control block; an empty staged
    // preview never matches.
    if (!staged || staged.owner_before(source) || source.owner_before(staged))
        return;
    handOver(std::move(stagedShaderPreviewSource));  // leaves it empty
}

void RenderEngine::Core::handOver(std::shared_ptr<const void> reference)
{
    // With no release queue the reference is dropped here, on the render thread, when the
    // parameter ends.
    if (m_deps.deferredRelease)
        m_deps.deferredRelease->release(std::move(reference));
}

void RenderEngine::Core::setFrameTap(const std::shared_ptr<RenderFrameTap>& tap)
{
    // m_frameTapAttached remembers that a tap was set, so tick can tell a tap that expired from no
    // tap at all.
    m_frameTap = tap;
    m_frameTapAttached = tap != nullptr;
}

void RenderEngine::Core::detachFrameTap(const std::weak_ptr<RenderFrameTap>& tap, bool any)
{
    // Identity by owner, never by an address that may have been reused.
    const bool sameOwner = !m_frameTap.owner_before(tap) && !tap.owner_before(m_frameTap);
    // The any flag serves the null detach; detaching also drops the pool, whose buffers were sized
    // for this tap.
    if (!any && !sameOwner)
        return;
    m_frameTap.reset();
    m_frameTapAttached = false;
    m_tapPixelBufferPool.reset();
}

double RenderEngine::Core::stopwatch() const
{
    return m_deps.stopwatch();
}

std::vector<RenderEngine::Core::LiveSurface> RenderEngine::Core::liveOutputSurfaces()
{
    std::vector<LiveSurface> live;
    // Prunes expired surfaces while walking; erase returns the next position, so `it` is not
    // advanced twice.
    for (auto it = m_outputSurfaces.begin(); it != m_outputSurfaces.end();) {
        auto surface = it->lock();
        if (!surface) {
            it = m_outputSurfaces.erase(it);
            continue;
        }
        auto target = surface->target();
        // A target that cannot present (hidden, being torn down) would make
        // every tick drop and recompose the canvas.
        if (!target || target->isPresentable())
            live.push_back({std::move(surface), std::move(target)});
        else
            handOver(std::move(surface));  // may be the last reference, as in tick()
        ++it;
    }
    return live;
}

void RenderEngine::Core::tick()
{
    // m_isRendering refuses a tick that re-enters one still running.
    if (m_isRendering || m_released)
        return;

    std::vector<LiveSurface> live = liveOutputSurfaces();

    std::shared_ptr<RenderFrameTap> tap = m_frameTap.lock();
    if (!tap && m_frameTapAttached) {
        // The consumer went away without detaching: its buffers need not wait.
        m_frameTap.reset();
        m_frameTapAttached = false;
        m_tapPixelBufferPool.reset();
    }
    // A tap that is not accepting frames is skipped for this frame only; it stays attached.
    if (tap && !tap->isAcceptingFrames())
        tap.reset();

    // With nothing to draw to, the tick counts nothing and leaves m_lastTickTime, so the next dt
    // spans the idle time.
    if (live.empty() && !tap)
        return;

    m_isRendering = true;
    ++m_stats.ticks;
    const double now = m_deps.mediaClock->now();
    // The first frame assumes 1/30 s; the 0.1 ms floor keeps 1/dt finite (at most 10000) when the
    // clock stands still or goes back.
    const double dt = m_lastTickTime ? std::max(now - *m_lastTickTime, 0.0001) : 1.0 / 30.0;
    m_lastTickTime = now;

    StageTimes stages;
    // Starts from the previous tick's hand-over time, which is measured only after that tick
    // stored its statistics.
    stages.waitMs = m_handOverMs;
    const double readStart = steadySeconds();
    RenderStateStore::Reading reading = m_stateStore->read();
    stages.waitMs += (steadySeconds() - readStart) * 1000.0;
    const gfx::Renderer::Stats rendererBefore = m_renderer ? m_renderer->stats() : gfx::Renderer::Stats{};
    const RenderStateSnapshot* snapshot = reading.snapshot.get();

    const double tierScale = rawValue(m_scaleTier);
    // For example, a 1920 × 1080 canvas at a tier scale of 0.5 composes at 960 × 540; floor, but
    // never below 1.
    const double internalWidth = std::max(std::floor(m_logicalWidth * tierScale), 1.0);
    const double internalHeight = std::max(std::floor(m_logicalHeight * tierScale), 1.0);

    // A local strong copy keeps the staged preview alive through the whole tick.
    const std::shared_ptr<ShaderFrameSource> staged = stagedShaderPreviewSource;
    gfx::Image stagedFrame;
    const double composeStart = stopwatch();
    const double composeSteadyStart = steadySeconds();
    double composeEnd = composeStart;
    // composeEnd is taken before the preview renders, so its render time falls in neither the
    // compose nor the present sample the monitor gets.
    if (staged) {
        composeEnd = stopwatch();
        if (m_renderer)
            stagedFrame = staged->renderFrame(now, m_logicalWidth, m_logicalHeight);
    } else {
        // No snapshot: the cache is dropped and the surfaces are given an empty image.
        if (!snapshot) {
            dropCachedCanvas();
        } else if (!snapshot->hasDynamicVideo && m_cachedComposedImage && !m_cachedCanvasLacksPictures &&
                   reading.version == m_lastComposedVersion && internalWidth == m_lastComposedWidth &&
                   internalHeight == m_lastComposedHeight) {
            // Reuse the cached canvas.
        } else if (m_renderer) {
            // With no compositor the canvas stays empty and is cached as such, so each tick tries
            // again.
            gfx::Image canvas;
            if (m_compositor) {
                const gfx::Image recipe = m_compositor->compose(*snapshot, internalWidth, internalHeight, now);
                ++m_stats.compositions;
                // Materialised once, so every output and the tap draw from
                // the same texture instead of evaluating the recipe again.
                // Its edge texels hold to the border: scaled up from a
                // reduced tier, a fading border would frame the show in a
                // dark line. It is the finished picture, over black, in
                // 8 bits and top row first: at the canvas size the tap
                // copies it out without a pass of its own.
                if (recipe) {
                    const gfx::Rect bounds{0, 0, internalWidth, internalHeight};
                    canvas = m_renderer->renderToTexture(finishedCanvas(recipe, bounds), bounds,
                                                         gfx::TextureFormat::bgra8, gfx::TextureEdge::clampToEdge,
                                                         {.flipY = true});
                }
                // Submits the composition's GL commands before the output passes are issued.
                glFlush();
                if (m_deps.finishEachStage)
                    glFinish();
            }
            m_cachedComposedImage = canvas;
            // While pictures are still decoding the cache is not reused, so they appear on the
            // frame after they are ready.
            m_cachedCanvasLacksPictures = m_compositor && m_compositor->picturesPending();
            m_lastComposedVersion = reading.version;
            m_lastComposedWidth = internalWidth;
            m_lastComposedHeight = internalHeight;
        }
        composeEnd = stopwatch();
    }
    const gfx::Renderer::Stats rendererComposed = m_renderer ? m_renderer->stats() : gfx::Renderer::Stats{};
    stages.uploadMs = (rendererComposed.uploadSeconds - rendererBefore.uploadSeconds) * 1000.0;
    // Wall time less the uploads, clamped at zero because the two are measured by different
    // clocks.
    stages.composeMs = std::max((steadySeconds() - composeSteadyStart) * 1000.0 - stages.uploadMs, 0.0);

    // Each surface's own preview, read once: the copy may be the last
    // reference when the main thread clears the surface meanwhile.
    std::vector<std::shared_ptr<ShaderFrameSource>> ownPreviews;
    ownPreviews.reserve(live.size());
    for (const LiveSurface& surface : live)
        ownPreviews.push_back(surface.surface->shaderPreviewSource());

    const double presentStart = stopwatch();
    bool delivered = false;
    // Without a snapshot the offsets are zero and every keystone flag below is false.
    const MasterKeystoneOffsets offsets = snapshot ? snapshot->master.keystone : MasterKeystoneOffsets{};
    std::optional<gfx::FrameTarget> tapFrameDrawn;
    if (m_renderer) {
        for (std::size_t i = 0; i < live.size(); ++i) {
            const LiveSurface& surface = live[i];
            const DrawableSize size = surface.surface->drawableSize();
            // Skipped surfaces record no pass time, so outputPassMs can be shorter than the list
            // of live surfaces.
            if (!usableDrawable(size))
                continue;
            const double passStart = steadySeconds();
            bool presented = false;
            bool asTapFrame = false;
            if (staged) {
                presented = drawSurface(surface, size, stagedFrame, m_logicalWidth, m_logicalHeight,
                                        snapshot != nullptr, offsets, asTapFrame);
            } else if (const auto& own = ownPreviews[i]) {
                const gfx::Image ownFrame = own->renderFrame(now, m_logicalWidth, m_logicalHeight);
                // A surface's own preview differs from the tap's picture, so its result is kept
                // out of asTapFrame, and the keystone is off.
                bool ownFrameOnly = false;  // another picture than the tap's
                presented =
                    drawSurface(surface, size, ownFrame, m_logicalWidth, m_logicalHeight, false, offsets, ownFrameOnly);
            } else {
                presented = drawSurface(surface, size, m_cachedComposedImage, m_lastComposedWidth,
                                        m_lastComposedHeight, snapshot != nullptr, offsets, asTapFrame);
            }
            // The first surface whose frame is exactly the tap frame is remembered, so the tap can
            // read it back instead of drawing again.
            if (presented && asTapFrame && !tapFrameDrawn)
                tapFrameDrawn = surface.target->presentedFrame();
            if (m_deps.finishEachStage)
                glFinish();
            stages.outputPassMs.push_back((steadySeconds() - passStart) * 1000.0);
            delivered = delivered || presented;
        }
        if (tap) {
            const double tapStart = steadySeconds();
            const double readbackBefore = m_renderer->stats().readbackSeconds;
            // renderTapPixelBuffer adds its framebuffer read time here; the tap's readback is that
            // plus the renderer's own, and tapPassMs excludes both.
            m_surfaceReadbackMs = 0;
            const auto buffer = staged ? renderTapPixelBuffer(stagedFrame, m_logicalWidth, m_logicalHeight,
                                                              tapFrameDrawn)
                                       : renderTapPixelBuffer(m_cachedComposedImage, m_lastComposedWidth,
                                                              m_lastComposedHeight, tapFrameDrawn);
            stages.readbackMs =
                (m_renderer->stats().readbackSeconds - readbackBefore) * 1000.0 + m_surfaceReadbackMs;
            stages.tapPassMs = (steadySeconds() - tapStart) * 1000.0 - stages.readbackMs;
            // A null buffer is not submitted; the skip is counted inside renderTapPixelBuffer when
            // the pool was empty.
            if (buffer) {
                tap->submitFrame(buffer, kTapRateNumerator, kTapRateDenominator);
                ++m_stats.tapFramesSubmitted;
                delivered = true;
            }
        }
    }
    const double presentEnd = stopwatch();

    // Video, the staged preview or any surface's own preview make the content dynamic for the tier
    // choice.
    bool dynamic = (snapshot && snapshot->hasDynamicVideo) || staged != nullptr;
    for (const auto& own : ownPreviews)
        dynamic = dynamic || own != nullptr;

    const double composeMs = (composeEnd - composeStart) * 1000.0;
    const double presentMs = (presentEnd - presentStart) * 1000.0;
    const RenderScaleTier frameTier = m_scaleTier;
    const RenderPerformanceSnapshot performance =
        m_performanceMonitor.record(1.0 / dt, composeMs, presentMs, frameTier);
    // The tier measured here belongs to this frame; the next one is chosen now, and a held tier
    // overrides it.
    m_scaleTier = m_performanceMonitor.nextScaleTier(frameTier, dynamic);
    if (m_deps.heldScaleTier)
        m_scaleTier = *m_deps.heldScaleTier;

    // A frame nobody received drops the cache, so the next delivering tick composes again.
    if (!delivered)
        m_cachedComposedImage = {};

    m_stats.lastComposeMs = composeMs;
    m_stats.lastPresentMs = presentMs;
    m_stats.lastStages = std::move(stages);
    m_stats.lastFrameTier = frameTier;
    if (delivered) {
        ++m_stats.framesDelivered;
        // A relaxed atomic store lets framesDelivered() read from any thread without waiting for
        // the queue.
        framesDelivered.store(m_stats.framesDelivered, std::memory_order_relaxed);
    }

    if (onPerformanceUpdate && m_deps.mainExecutor)
        m_deps.mainExecutor->post([callback = onPerformanceUpdate, performance] { callback(performance); });

    // The snapshot read, the previews copied and the surfaces locked may hold
    // the last reference to a source whose destructor joins threads (a
    // preview surface let go of mid-tick holds its source): never on this
    // thread. The targets are dropped here: their framebuffers belong to
    // this thread's context.
    m_handOverMs = 0;
    if (m_deps.deferredRelease) {
        const double handOverStart = steadySeconds();
        std::vector<std::shared_ptr<const void>> references;
        references.reserve(1 + ownPreviews.size() + live.size());
        references.push_back(std::move(reading.snapshot));
        for (auto& own : ownPreviews)
            references.push_back(std::move(own));
        for (auto& surface : live)
            references.push_back(std::move(surface.surface));
        m_deps.deferredRelease->release(std::move(references));
        // Measured here and charged to the next tick's waitMs.
        m_handOverMs = (steadySeconds() - handOverStart) * 1000.0;
    }
    m_isRendering = false;
}

bool RenderEngine::Core::drawSurface(const LiveSurface& live, DrawableSize size, const gfx::Image& image, double sw,
                                     double sh, bool keystone, const MasterKeystoneOffsets& offsets, bool& asTapFrame)
{
    MetalOutputSurface& surface = *live.surface;
    const double dw = size.width;
    const double dh = size.height;
    // A surface's own scaling-mode override wins over the engine-wide mode.
    const OutputScalingMode mode = surface.scalingModeOverride().value_or(scalingMode);

    const gfx::Image mapped = mapToDrawable(image, sw, sh, dw, dh, mode);
    gfx::Image output = mapped;
    // The keystone is skipped for an empty image and wherever the caller disables it.
    if (image && keystone)
        output = RenderEngine::applyKeystone(offsets, output, {0, 0, dw, dh});
    if (const auto overlay = surface.overlay())
        output = withOverlay(output, *overlay, dw, dh);
    // The same recipe as the tap's (mapToDrawable with stretch at the logical
    // size), so the same pixels.
    asTapFrame = image && output.sameAs(mapped) && dw == m_logicalWidth && dh == m_logicalHeight &&
                 placesAsStretch(sw, sh, dw, dh, mode);

    // asTapFrame is still set when there is no target, but tick uses it only for a presented
    // frame.
    SurfaceTarget* target = live.target.get();
    if (!target)
        return false;
    // At the canvas size the engine's own canvas already is this frame: a
    // target that shows copies takes it as it is, without a pass.
    if (asTapFrame && sw == dw && sh == dh && image.sameAs(m_cachedComposedImage)) {
        // If no texture frame is had or the target refuses the copy, the code falls through to an
        // ordinary pass.
        if (const auto canvas = m_renderer->textureFrame(image); canvas && target->presentCopy(*canvas)) {
            ++m_stats.surfaceFramesPresented;
            return true;
        }
    }
    // A target that gives no frame presents nothing this tick.
    const std::optional<gfx::FrameTarget> frame = target->acquireFrame();
    if (!frame)
        return false;
    // flipY follows the frame's row order; a failed pass abandons the acquired frame so the target
    // does not keep it.
    if (!m_renderer->render(output, {0, 0, dw, dh}, *frame, {.flipY = frame->topRowFirst})) {
        target->abandonFrame();
        return false;
    }
    target->present();
    ++m_stats.surfaceFramesPresented;
    return true;
}

std::shared_ptr<const PixelBuffer> RenderEngine::Core::renderTapPixelBuffer(const gfx::Image& image, double sw,
                                                                             double sh,
                                                                             const std::optional<gfx::FrameTarget>& drawn)
{
    // The negated comparisons also reject NaN sizes, and a missing renderer gives no buffer.
    if (!(m_logicalWidth >= 1) || !(m_logicalHeight >= 1) || !m_renderer)
        return nullptr;
    // For example, a 1920.4 × 1080 canvas gives a 1920 × 1080 buffer.
    const int width = std::max(wholePixels(m_logicalWidth), 1);
    const int height = std::max(wholePixels(m_logicalHeight), 1);
    // A size change builds a new pool of kTapBuffersOut buffers at the new size.
    if (!m_tapPixelBufferPool || m_tapPixelBufferPool->width() != width || m_tapPixelBufferPool->height() != height)
        m_tapPixelBufferPool = std::make_unique<PixelBufferPool>(PixelFormat::bgra8, width, height, kTapBuffersOut);
    std::optional<WritablePixelBuffer> buffer = m_tapPixelBufferPool->acquire();
    // Every buffer is still out with the consumer: the frame is skipped and counted.
    if (!buffer) {
        ++m_stats.tapFramesSkipped;
        return nullptr;
    }
    // The engine's own canvas, composed at the tap's size, is already the
    // tap frame (opaque, top row first).
    const bool ownCanvas = image && image.node() == m_cachedComposedImage.node();
    // Holds only at the full tier with whole-pixel sizes: a 1920 × 1080 canvas composed at 1920 ×
    // 1080 matches, while at scale 0.5 (960 × 540) it falls through.
    if (ownCanvas && sw == m_logicalWidth && sh == m_logicalHeight && m_renderer->readTextureBGRA(image, *buffer))
        return std::move(*buffer).publish();
    // An output at the canvas size showed this very picture: its frame is
    // the tap frame, no second pass needed.
    if (drawn && drawn->topRowFirst && drawn->width == width && drawn->height == height) {
        const double start = steadySeconds();
        const bool read = readFramebufferBGRA(drawn->framebuffer, width, height, *buffer, false);
        m_surfaceReadbackMs += (steadySeconds() - start) * 1000.0;
        if (read)
            return std::move(*buffer).publish();
    }
    // Stretched to the logical size over black; none gives black.
    const gfx::Image frame =
        mapToDrawable(image, sw, sh, m_logicalWidth, m_logicalHeight, OutputScalingMode::stretch);
    // A failed read returns null without publishing the buffer and without counting a skip.
    if (!m_renderer->readBGRA(frame, {0, 0, m_logicalWidth, m_logicalHeight}, *buffer))
        return nullptr;
    return std::move(*buffer).publish();
}

RenderEngine::Statistics RenderEngine::Core::statistics() const
{
    // The copy of the counters is completed with values read at call time; the pass and upload
    // counts are zero while there is no renderer.
    Statistics s = m_stats;
    s.glPasses = m_renderer ? m_renderer->stats().passes : 0;
    s.uploads = m_renderer ? m_renderer->stats().uploads : 0;
    s.scaleTier = m_scaleTier;
    s.lastTickTime = m_lastTickTime;
    s.logicalWidth = m_logicalWidth;
    s.logicalHeight = m_logicalHeight;
    s.scalingMode = scalingMode;
    s.registeredSurfaces = static_cast<int>(m_outputSurfaces.size());
    s.hasFrameTap = m_frameTapAttached;
    s.hasTapPool = m_tapPixelBufferPool != nullptr;
    s.tapPoolWidth = m_tapPixelBufferPool ? m_tapPixelBufferPool->width() : 0;
    s.tapPoolHeight = m_tapPixelBufferPool ? m_tapPixelBufferPool->height() : 0;
    s.hasStagedPreview = stagedShaderPreviewSource != nullptr;
    s.hasPerformanceCallback = static_cast<bool>(onPerformanceUpdate);
    return s;
}

}  // namespace kel::rendering
