#pragma once

#include "platform/DeferredRelease.h"
#include "platform/MainExecutor.h"
#include "platform/MediaClock.h"
#include "platform/PixelBuffer.h"
#include "platform/SerialQueue.h"
#include "platform/gfx/Image.h"
#include "rendering/RenderEngineControlling.h"
#include "rendering/model/MasterKeystoneOffsets.h"
#include "rendering/model/OutputScalingMode.h"
#include "rendering/model/RenderPerformanceSnapshot.h"
#include "rendering/model/RenderScaleTier.h"
#include "rendering/model/RenderStateStore.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kel {
class WorkerPool;
}
namespace kel::gfx {
class GlContext;
class Renderer;
}  // namespace kel::gfx

namespace kel::rendering {

class CanvasComposer;
class MetalOutputSurface;
class RenderFrameTap;
class ShaderFrameSource;

// The 30 Hz render loop. On its own serial queue ("kel.render.engine") it
// reads the newest render snapshot, composes the canvas or reuses the one
// composed before, draws it into every registered output surface with that
// surface's scaling mode and the master keystone, hands a full-size BGRA copy
// to the frame tap, measures itself and picks the composition tier of the
// next frame. A staged shader preview replaces the canvas everywhere.
//
// Threads: the queue's thread owns the engine's GL context and keeps it
// current. Every public operation may be called from any thread; it posts its
// work onto the queue and returns at once, and posted work runs in the order
// posted. tick, renderTapPixelBuffer and statistics run on the queue (tests
// call them through queue().sync). Performance snapshots reach the main thread
// through the MainExecutor; the queue never waits for the main thread.
//
// Ownership: one owner, which stops and destroys the engine on its own thread
// (never on the render queue). Surfaces and the tap are held weakly, the
// staged preview strongly. Stopping (or destruction) stops the timer, lets
// pending work run, releases every GL object and the context on the render
// thread and joins the queue, waiting a bounded time: a render thread stuck
// in a GL call that does not return is left to finish by itself.
//
// So that such a thread never touches what its owner frees after the stop,
// the render-side state is the thread's: a core that every task on the queue
// holds strongly (the engine keeps only a handle to it, the timer a weak
// one). The core owns the renderer, the compositor, the tap's buffer pool,
// the performance monitor and the counters, and shares the state store, the
// media clock, the main executor and the release queue; a tick locks the
// surfaces and the tap for its length. The context is shared, but its native
// part is made and destroyed on the render thread (GlContext::retire), so a
// holder that drops it late calls nothing. What the factories make lives as
// long as the thread: it must share what it refers to, never borrow it. A
// stop that gives up is therefore a leak until the thread ends, never a use
// of freed memory. The one thing the engine cannot hold is the GL platform
// itself (the EGL display, the driver), which the process's exit tears down:
// a process whose stop gave up ends with _Exit once its stores are saved.
class RenderEngine : public RenderEngineControlling {
public:
    using ContextFactory = std::function<std::unique_ptr<gfx::GlContext>()>;
    using ComposerFactory = std::function<std::unique_ptr<CanvasComposer>(gfx::Renderer&, const MediaClock&)>;
    using PerformanceCallback = RenderEngineControlling::PerformanceCallback;

    struct Dependencies {
        // Run on the render thread; a throw or null means "no GL context".
        ContextFactory contextFactory;
        // Run on the render thread after the context, with the engine's
        // renderer and media clock; null gives the layer compositor. The
        // compositor may outlive the engine with a render thread left running.
        ComposerFactory composerFactory;
        // Frame time (seconds); the steady clock when null.
        std::shared_ptr<const MediaClock> mediaClock;
        // Where performance snapshots are delivered. Required.
        std::shared_ptr<MainExecutor> mainExecutor;
        // Seconds, for the compose and present clocks; the steady clock when
        // null. Tests inject one to force timings.
        std::function<double()> stopwatch;
        // For benchmarks: keep this tier whatever the timings say.
        std::optional<RenderScaleTier> heldScaleTier;
        // For benchmarks: wait for the GL after the composition and after
        // each output pass, so each stage's time is its own (GL otherwise
        // finishes a pass while later work is being issued).
        bool finishEachStage = false;
        // Where the render thread hands the references it would otherwise
        // drop itself: each tick's snapshot and the surfaces' own previews,
        // and a staged preview that is replaced or cleared. Null drops them
        // on the render thread.
        std::shared_ptr<DeferredRelease> deferredRelease;
    };

    // Where the last frame's time went, in milliseconds of the render thread.
    struct StageTimes {
        double uploadMs = 0;                // pixel-buffer uploads (inside the composition)
        double composeMs = 0;               // the composition without its uploads
        std::vector<double> outputPassMs;   // each surface drawn and presented, in order
        double tapPassMs = 0;               // the tap frame's pass
        double readbackMs = 0;              // the tap frame's copy into its buffer
        double waitMs = 0;                  // locks shared with other threads: snapshot read, hand-over
    };

    // Counters since construction, read on the queue.
    struct Statistics {
        int timersCreated = 0;
        std::uint64_t ticks = 0;  // ticks that produced a frame (passed the gating)
        std::uint64_t compositions = 0;
        std::uint64_t framesDelivered = 0;
        std::uint64_t surfaceFramesPresented = 0;
        std::uint64_t tapFramesSubmitted = 0;
        std::uint64_t tapFramesSkipped = 0;  // pool exhausted or no buffer
        std::uint64_t glPasses = 0;
        std::uint64_t uploads = 0;  // pixel buffers uploaded into textures
        double lastComposeMs = 0;  // raw samples of the last frame
        double lastPresentMs = 0;
        StageTimes lastStages;
        RenderScaleTier scaleTier = RenderScaleTier::full;  // tier of the next frame
        RenderScaleTier lastFrameTier = RenderScaleTier::full;
        std::optional<double> lastTickTime;
        double logicalWidth = 0;
        double logicalHeight = 0;
        OutputScalingMode scalingMode = OutputScalingMode::stretch;
        int registeredSurfaces = 0;
        bool hasFrameTap = false;
        bool hasTapPool = false;
        int tapPoolWidth = 0;
        int tapPoolHeight = 0;
        bool hasStagedPreview = false;
        bool hasPerformanceCallback = false;
    };

    // Waits until the context factory has run on the render thread, so
    // metalDevice() is fixed when this returns.
    explicit RenderEngine(Dependencies dependencies);
    // stop(), when it was not called before.
    ~RenderEngine() override;
    RenderEngine(const RenderEngine&) = delete;
    RenderEngine& operator=(const RenderEngine&) = delete;

    // How long stop() waits by default for the render thread.
    static constexpr std::chrono::milliseconds kStopLimit{1000};
    // How long stop() then waits for the picture decodes to end.
    static constexpr std::chrono::milliseconds kDecodeStopLimit{200};
    // Workers decoding still images: a cue that changes the pictures of
    // several layers at once has two decoded side by side.
    static constexpr int kPictureDecodingThreads = 2;

    // Starts the repeating 1/30 s timer (first tick now); a second call does
    // nothing.
    void start();
    // Ends the engine: no tick after the one running, work posted before
    // runs, every GL object and the context go on the render thread, and the
    // queue is joined; waits at most `limit`. False when the render thread is
    // still busy then (a GL call that does not return): it is left to finish
    // on its own, keeping the state it uses alive, releases the GL objects
    // when it gets there and ends; nothing waits for it again, so the process
    // must not tear down the GL platform under it (end with _exit once the
    // stores are saved). Later calls, and work posted afterwards, do nothing.
    // Then ends the picture decoding: the render thread's release stopped
    // every decode, and a PNG stops between two rows; one that does not end
    // within kDecodeStopLimit (a reader that cannot be cut) is left to end
    // by itself, and stop() answers false too, since it runs inside the
    // image libraries. Not on the render queue.
    bool stop(std::chrono::milliseconds limit = kStopLimit);

    void attachOutputSurface(const std::shared_ptr<MetalOutputSurface>& surface) override;
    // Null detaches every surface.
    void detachOutputSurface(const std::shared_ptr<MetalOutputSurface>& surface) override;
    // Each axis is max(value, 1); a non-finite value is stored as 1.
    void setLogicalCanvasSize(double width, double height) override;
    void setScalingMode(OutputScalingMode mode) override;
    void setStagedShaderPreviewSource(std::shared_ptr<ShaderFrameSource> source) override;
    // Clears the staged preview only if it is `source`.
    void clearStagedShaderPreviewSource(const std::shared_ptr<ShaderFrameSource>& source) override;
    // Any thread: on the queue it attaches at once, elsewhere it posts
    // itself (the task, not the engine, holds the tap until it runs). Held
    // weakly, replacing any other tap.
    void setFrameTap(const std::shared_ptr<RenderFrameTap>& tap);
    // Null, or the attached tap: detach it and drop the tap pool. Another tap:
    // nothing.
    void detachFrameTap(const std::shared_ptr<RenderFrameTap>& tap);
    // Null clears. Called on the main thread through the MainExecutor.
    void setOnPerformanceUpdate(PerformanceCallback callback) override;

    // One frame. Render queue only.
    void tick();
    // The tap frame for `image` of sw × sh: stretched over black to the
    // logical canvas size into a pooled BGRA buffer. Null when no buffer can
    // be had. Render queue only.
    std::shared_ptr<const PixelBuffer> renderTapPixelBuffer(const gfx::Image& image, double sw, double sh);
    // Render queue only.
    Statistics statistics() const;
    // Frames delivered since construction (Statistics::framesDelivered), any
    // thread, without waiting: it stands still while a tick is stuck.
    std::uint64_t framesDelivered() const;

    // The perspective correction of an output already mapped onto the
    // drawable rectangle. Any thread (it builds a recipe).
    static gfx::Image applyKeystone(const MasterKeystoneOffsets& offsets, const gfx::Image& image,
                                    const gfx::Rect& drawable);

    SerialQueue& queue();
    const std::shared_ptr<RenderStateStore>& stateStore() const override;
    // The engine's GL context; null when it could not be made.
    const std::shared_ptr<gfx::GlContext>& metalDevice() const override;

private:
    class Core;
    void post(std::function<void(Core&)> work);

    // Shared with the core only weakly: a render thread left running after
    // stop() may outlive the engine, and then schedules nothing.
    std::shared_ptr<SerialQueue> m_queue;
    std::shared_ptr<RenderStateStore> m_stateStore;
    // Still images for the layers are decoded here, never on the render
    // thread. Shut down by stop().
    std::shared_ptr<WorkerPool> m_pictureDecoding;
    std::optional<bool> m_stopped;  // stop()'s result once it ran
    std::shared_ptr<gfx::GlContext> m_device;
    std::shared_ptr<Core> m_core;
};

}  // namespace kel::rendering
