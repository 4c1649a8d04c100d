#include "rendering/RenderEngine.h"

#include "platform/gfx/GlContext.h"
#include "platform/gfx/Renderer.h"
#include "rendering/CanvasComposer.h"
#include "rendering/Keystone.h"
#include "rendering/RenderEngineCore.h"
#include "rendering/model/LayerFrameSources.h"

#include <cassert>

namespace kel::rendering {

RenderEngine::RenderEngine(Dependencies dependencies)
    : m_queue(std::make_shared<SerialQueue>("kel.render.engine"))
    , m_stateStore(std::make_shared<RenderStateStore>())
    , m_pictureDecoding(std::make_shared<WorkerPool>("kel.render.pictures", kPictureDecodingThreads))
{
    m_core = std::make_shared<Core>(std::move(dependencies), m_stateStore, m_queue, m_pictureDecoding);
    m_queue->sync([core = m_core] { core->createGraphics(); });
    // sync() ordered the factory's writes before this read.
    m_device = m_core->context;
}

RenderEngine::~RenderEngine()
{
    stop();
}

bool RenderEngine::stop(std::chrono::milliseconds limit)
{
    // Stopping the engine on its own queue would make the queue join itself.
    assert(!m_queue->isCurrent());
    if (m_stopped)
        return *m_stopped;
    m_device.reset();
    // Work posted before this point runs first, on a live engine. The task
    // holds the core, so a thread left running still has it.
    m_queue->post([core = m_core] { core->release(); });
    const bool renderThreadEnded = m_queue->shutdownWithin(limit);
    // The decodes were stopped by the release (not yet started ones are
    // dropped here); quit never waits long for one that cannot be cut.
    const bool decodesEnded = m_pictureDecoding->shutdownWithin(kDecodeStopLimit);
    m_stopped = renderThreadEnded && decodesEnded;
    return *m_stopped;
}

void RenderEngine::post(std::function<void(Core&)> work)
{
    m_queue->post([core = m_core, work = std::move(work)] { work(*core); });
}

void RenderEngine::start()
{
    post([](Core& core) { core.start(); });
}

void RenderEngine::attachOutputSurface(const std::shared_ptr<MetalOutputSurface>& surface)
{
    post([surface](Core& core) mutable { core.attachOutputSurface(std::move(surface)); });
}

void RenderEngine::detachOutputSurface(const std::shared_ptr<MetalOutputSurface>& surface)
{
    // Held weakly: the identity is all the work needs.
    std::weak_ptr<MetalOutputSurface> weak = surface;
    const bool all = surface == nullptr;
    post([weak, all](Core& core) { core.detachOutputSurface(weak, all); });
}

void RenderEngine::setLogicalCanvasSize(double width, double height)
{
    post([width, height](Core& core) { core.setLogicalCanvasSize(width, height); });
}

void RenderEngine::setScalingMode(OutputScalingMode mode)
{
    post([mode](Core& core) { core.scalingMode = mode; });
}

void RenderEngine::setStagedShaderPreviewSource(std::shared_ptr<ShaderFrameSource> source)
{
    // The task gives its reference away, so it never holds the last one.
    post([source = std::move(source)](Core& core) mutable { core.setStagedShaderPreviewSource(std::move(source)); });
}

void RenderEngine::clearStagedShaderPreviewSource(const std::shared_ptr<ShaderFrameSource>& source)
{
    // Held weakly: a task holding the last reference would drop it on the
    // render thread.
    std::weak_ptr<ShaderFrameSource> weak = source;
    post([weak](Core& core) { core.clearStagedShaderPreviewSource(weak); });
}

void RenderEngine::setFrameTap(const std::shared_ptr<RenderFrameTap>& tap)
{
    if (m_queue->isCurrent()) {
        m_core->setFrameTap(tap);
        return;
    }
    post([tap](Core& core) { core.setFrameTap(tap); });
}

void RenderEngine::detachFrameTap(const std::shared_ptr<RenderFrameTap>& tap)
{
    // The weak reference keeps the identity without keeping the tap alive.
    std::weak_ptr<RenderFrameTap> weak = tap;
    const bool any = tap == nullptr;
    post([weak, any](Core& core) { core.detachFrameTap(weak, any); });
}

void RenderEngine::setOnPerformanceUpdate(PerformanceCallback callback)
{
    post([callback = std::move(callback)](Core& core) { core.onPerformanceUpdate = callback; });
}

void RenderEngine::tick()
{
    assert(m_queue->isCurrent());
    m_core->tick();
}

std::shared_ptr<const PixelBuffer> RenderEngine::renderTapPixelBuffer(const gfx::Image& image, double sw, double sh)
{
    assert(m_queue->isCurrent());
    return m_core->renderTapPixelBuffer(image, sw, sh);
}

RenderEngine::Statistics RenderEngine::statistics() const
{
    assert(m_queue->isCurrent());
    return m_core->statistics();
}

std::uint64_t RenderEngine::framesDelivered() const
{
    return m_core->framesDelivered.load(std::memory_order_relaxed);
}

gfx::Image RenderEngine::applyKeystone(const MasterKeystoneOffsets& offsets, const gfx::Image& image,
                                       const gfx::Rect& drawable)
{
    return rendering::applyKeystone(offsets, image, drawable);
}

SerialQueue& RenderEngine::queue()
{
    return *m_queue;
}

const std::shared_ptr<RenderStateStore>& RenderEngine::stateStore() const
{
    return m_stateStore;
}

const std::shared_ptr<gfx::GlContext>& RenderEngine::metalDevice() const
{
    return m_device;
}

}  // namespace kel::rendering
