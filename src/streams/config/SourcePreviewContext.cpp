/*
 * Keeps one lazily made headless GL context and renderer for all source previews, and turns a
 * frame into a read-back BGRA picture of a requested size. shared() makes the context on first use
 * and caches either the instance or a failure in process-wide state; after releaseShared it makes
 * a fresh one, since the failure flag stays clear. draw keeps the context current only from
 * acquiring a buffer to reading the picture back.
 */
#include "streams/config/SourcePreviewContext.h"

#include "platform/Log.h"
#include "platform/PixelBufferPool.h"
#include "platform/gfx/EglSurfacelessContext.h"
#include "platform/gfx/Renderer.h"
#include "rendering/FramebufferReadback.h"
#include "streams/config/SourcePreviewPicture.h"

#include <exception>

namespace kel::streams {

namespace {

const std::shared_ptr<spdlog::logger>& log()
{
    // A function-local static, so the logger is made on first use.
    static const auto logger = kel::logger("SourcePreview");
    return logger;
}

// One buffer shown by the view, one being drawn.
constexpr int kPreviewBuffers = 2;

// GUI thread only, like the class.
struct SharedState {
    std::unique_ptr<SourcePreviewContext> instance;
    // Set when shared() could not make the context; cleared only by refuseForTesting.
    bool failed = false;
    // When set, shared() fails with this text instead of creating a context.
    std::optional<std::string> refusal;
};

SharedState& sharedState()
{
    static SharedState state;
    return state;
}

}  // namespace

SourcePreviewTarget::SourcePreviewTarget() = default;
SourcePreviewTarget::~SourcePreviewTarget() = default;

SourcePreviewContext::SourcePreviewContext(std::unique_ptr<gfx::EglSurfacelessContext> context)
    : m_context(std::move(context))
{
    // create() left the context current on this thread.
    m_renderer = std::make_unique<gfx::Renderer>(*m_context);
    // The renderer is made while the context is current, then released so no context stays current
    // between draws.
    m_context->doneCurrent();
}

SourcePreviewContext::~SourcePreviewContext()
{
    // When the context cannot be made current, the renderer is still destroyed (declared after the
    // context, it goes first) but without a current context.
    if (m_context->makeCurrent()) {
        m_renderer.reset();
        m_context->doneCurrent();
    }
}

SourcePreviewContext* SourcePreviewContext::shared()
{
    SharedState& state = sharedState();
    // Either outcome is cached: the instance, or null after a failure, with no retry and no second
    // log line.
    if (state.instance || state.failed)
        return state.instance.get();
    std::string cause;
    if (state.refusal) {
        cause = *state.refusal;
    } else {
        try {
            // create() reports failure by throwing, and its message becomes the logged cause. The
            // constructor is private, hence new rather than make_unique.
            state.instance.reset(new SourcePreviewContext(gfx::EglSurfacelessContext::create()));
            return state.instance.get();
        } catch (const std::exception& error) {
            cause = error.what();
        }
    }
    // A test refusal follows the same path as a real failure.
    state.failed = true;
    log()->info("Source previews are off: {}", cause);
    return nullptr;
}

void SourcePreviewContext::releaseShared()
{
    sharedState().instance.reset();
}

void SourcePreviewContext::refuseForTesting(std::optional<std::string> cause)
{
    SharedState& state = sharedState();
    state.instance.reset();
    state.failed = false;
    state.refusal = std::move(cause);
}

std::shared_ptr<const PixelBuffer> SourcePreviewContext::draw(std::shared_ptr<const PixelBuffer> frame, int width,
                                                              int height, SourcePreviewTarget& target)
{
    // A size below one pixel gives none before any GL work.
    if (width < 1 || height < 1)
        return nullptr;
    // The pool is remade only when the size changes, e.g. going from 320×180 to 640×360; it keeps
    // the same two buffers per size.
    if (!target.pool || target.pool->width() != width || target.pool->height() != height)
        target.pool = std::make_unique<PixelBufferPool>(PixelFormat::bgra8, width, height, kPreviewBuffers);
    std::optional<WritablePixelBuffer> buffer = target.pool->acquire();
    // An empty acquire means both buffers are still held; it is checked before making the context
    // current.
    if (!buffer || !m_context->makeCurrent())
        return nullptr;
    bool drawn = false;
    // If the framebuffer cannot be had at this size, drawn stays false and nothing is published.
    if (auto frameTarget = target.framebuffer.acquire(*m_context, width, height)) {
        const gfx::Image picture = sourcePreviewPicture(std::move(frame), width, height);
        // Drawn upside down in GL terms so the read-back holds the top row first.
        drawn = m_renderer->render(picture, {0, 0, static_cast<double>(width), static_cast<double>(height)},
                                   *frameTarget, {.flipY = true}) &&
                rendering::readFramebufferBGRA(frameTarget->framebuffer, width, height, *buffer, false);
    }
    // Reached on every path where makeCurrent succeeded, drawn or not.
    m_context->doneCurrent();
    if (!drawn)
        return nullptr;
    // Only a fully drawn and read-back buffer is published; on failure the acquired buffer is
    // dropped unpublished.
    return std::move(*buffer).publish();
}

}  // namespace kel::streams
