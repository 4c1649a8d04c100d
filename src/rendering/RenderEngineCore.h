#pragma once

// Private to the render engine: the state that lives on the render queue.

#include "platform/PixelBufferPool.h"
#include "platform/SerialQueue.h"
#include "platform/WorkerPool.h"
#include "rendering/RenderEngine.h"
#include "rendering/SurfaceTarget.h"
#include "rendering/model/RenderPerformanceMonitor.h"

#include <atomic>
#include <memory>
#include <set>

namespace kel::rendering {

// Every field but framesDelivered belongs to the render queue: only work
// running there reads or writes it. Posted work holds the core strongly; the
// timer holds it weakly.
class RenderEngine::Core : public std::enable_shared_from_this<Core> {
public:
    Core(Dependencies dependencies, std::shared_ptr<RenderStateStore> stateStore, std::weak_ptr<SerialQueue> queue,
         std::shared_ptr<WorkerPool> pictureDecoding);
    ~Core();

    // Render queue: makes the context, the renderer and the compositor.
    void createGraphics();
    // Render queue, last task: stops the timer and releases every GL object
    // and the context. Later work finds the core released and does nothing.
    void release();

    void start();
    void attachOutputSurface(std::shared_ptr<MetalOutputSurface> surface);
    // `all`: every surface; otherwise the entry of `surface`'s owner.
    void detachOutputSurface(const std::weak_ptr<MetalOutputSurface>& surface, bool all);
    void setLogicalCanvasSize(double width, double height);
    // The staged preview dropped by these goes to the deferred release.
    void setStagedShaderPreviewSource(std::shared_ptr<ShaderFrameSource> source);
    void clearStagedShaderPreviewSource(const std::weak_ptr<ShaderFrameSource>& source);
    void setFrameTap(const std::shared_ptr<RenderFrameTap>& tap);
    // `any`: whatever tap is attached; otherwise only `tap`'s owner.
    void detachFrameTap(const std::weak_ptr<RenderFrameTap>& tap, bool any);
    void dropCachedCanvas();

    void tick();
    // `drawn`: a surface's presented frame that already holds the tap's
    // picture of `image`, read out instead of drawing it again.
    std::shared_ptr<const PixelBuffer> renderTapPixelBuffer(const gfx::Image& image, double sw, double sh,
                                                            const std::optional<gfx::FrameTarget>& drawn = {});
    Statistics statistics() const;

    std::shared_ptr<gfx::GlContext> context;
    OutputScalingMode scalingMode = OutputScalingMode::stretch;
    std::shared_ptr<ShaderFrameSource> stagedShaderPreviewSource;
    PerformanceCallback onPerformanceUpdate;
    // The one field read off the queue: Statistics::framesDelivered, for
    // counts taken while a tick may be stuck. Relaxed: a count, ordering
    // nothing else.
    std::atomic<std::uint64_t> framesDelivered{0};

private:
    struct LiveSurface {
        std::shared_ptr<MetalOutputSurface> surface;
        std::shared_ptr<SurfaceTarget> target;
    };
    std::vector<LiveSurface> liveOutputSurfaces();
    // Draws `image` (of sw × sh, none for black) onto one surface of a usable
    // drawable size; true when a frame was presented. `asTapFrame` is set
    // when the frame is the very picture the tap draws of `image`: the
    // logical canvas size, placed as stretch places it, no keystone or
    // overlay.
    bool drawSurface(const LiveSurface& live, DrawableSize size, const gfx::Image& image, double sw, double sh,
                     bool keystone, const MasterKeystoneOffsets& offsets, bool& asTapFrame);
    double stopwatch() const;
    // To the deferred release when there is one; else dropped here.
    void handOver(std::shared_ptr<const void> reference);

    Dependencies m_deps;
    std::shared_ptr<RenderStateStore> m_stateStore;
    std::weak_ptr<SerialQueue> m_queue;  // the engine's; gone once the engine is
    // Held here too: a render thread left running by stop() may outlive the
    // engine, and its compositor still posts (refused once shut down).
    std::shared_ptr<WorkerPool> m_pictureDecoding;
    std::unique_ptr<gfx::Renderer> m_renderer;
    std::unique_ptr<CanvasComposer> m_compositor;
    RenderPerformanceMonitor m_performanceMonitor;

    double m_logicalWidth = 1920;
    double m_logicalHeight = 1080;
    // Registered surfaces, keyed by the identity of their owner (never by a
    // possibly reused address).
    std::set<std::weak_ptr<MetalOutputSurface>, std::owner_less<>> m_outputSurfaces;
    TimerHandle m_timer;
    bool m_timerStarted = false;
    bool m_isRendering = false;
    bool m_released = false;
    std::uint64_t m_lastComposedVersion = 0;
    double m_lastComposedWidth = 0;
    double m_lastComposedHeight = 0;
    gfx::Image m_cachedComposedImage;
    bool m_cachedCanvasLacksPictures = false;  // a source was still loading
    std::optional<double> m_lastTickTime;
    RenderScaleTier m_scaleTier = RenderScaleTier::full;
    std::weak_ptr<RenderFrameTap> m_frameTap;
    bool m_frameTapAttached = false;
    std::unique_ptr<PixelBufferPool> m_tapPixelBufferPool;
    // Spent reading a tap frame out of a surface's framebuffer, this tick.
    double m_surfaceReadbackMs = 0;
    // The hand-over that ended the last tick, counted with the next one's
    // waits (its figures are out by then).
    double m_handOverMs = 0;
    Statistics m_stats;
};

}  // namespace kel::rendering
