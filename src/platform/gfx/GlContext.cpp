/*
 * Implements what every GL context shares: a deletion queue made with the context, a thread-local
 * record of the context made current on each thread, a one-time read of renderer facts, and a map
 * of attached objects. current() reaches the context only through its queue, so it never names a
 * destroyed context. Both retireDeletions() and the destructor mark the queue gone, and after that
 * released GL objects are dropped uncalled.
 */
#include "platform/gfx/GlContext.h"

#include "platform/gfx/GlError.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cctype>

namespace kel::gfx {

namespace {

// Weak, so a context destroyed while current here is never named again.
thread_local std::weak_ptr<GlDeletionQueue> t_currentQueue;

}  // namespace

// The queue keeps a raw pointer back to this context, and release() and contextIfCurrentHere()
// test m_alive before they use it.
GlContext::GlContext()
    : m_deletionQueue(std::make_shared<GlDeletionQueue>(this))
{
}

GlContext::~GlContext()
{
    // Normally done already by the implementation, while its native context
    // still existed; repeated here so the queue can never outlive us alive.
    m_deletionQueue->markGone();
    // Attachments go last: their GL releases reach a queue that is gone and
    // so call nothing.
    auto attachments = std::move(m_attachments);
    // Moving the map out first leaves m_attachments empty while the attachments' destructors run.
    attachments.clear();
}

GlContext* GlContext::current()
{
    // A failed lock means the queue is already destroyed; contextIfCurrentHere() also gives null
    // once the queue is gone or the context is not current here.
    const auto queue = t_currentQueue.lock();
    return queue ? queue->contextIfCurrentHere() : nullptr;
}

void GlContext::setCurrentOnThisThread(GlContext* context)
{
    if (context)
        t_currentQueue = context->m_deletionQueue;
    else
        t_currentQueue.reset();
}

void GlContext::retireDeletions()
{
    // Pending deletions run only with this context current; otherwise markGone() discards them
    // uncalled.
    if (isCurrent())
        m_deletionQueue->runPending();
    m_deletionQueue->markGone();
}

bool GlContext::isSoftwareRenderer() const
{
    return isSoftwareRendererName(m_renderer);
}

bool GlContext::isSoftwareRendererName(const std::string& renderer)
{
    std::string lower = renderer;
    // Bytes go through unsigned char so values above 127 never reach tolower as negatives. The
    // match is a substring test, so "llvmpipe (LLVM 15.0.6, 256 bits)" counts as software.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char* name : {"llvmpipe", "softpipe", "swrast", "software rasterizer"})
        if (lower.find(name) != std::string::npos)
            return true;
    return false;
}

void GlContext::deferDeletion(std::function<void()> deletion)
{
    m_deletionQueue->release(std::move(deletion));
}

void GlContext::runDeferredDeletions()
{
    m_deletionQueue->runPending();
}

std::shared_ptr<void> GlContext::attachment(const void* key) const
{
    const auto found = m_attachments.find(key);
    return found == m_attachments.end() ? nullptr : found->second;
}

void GlContext::setAttachment(const void* key, std::shared_ptr<void> value)
{
    // A null value removes the key instead of storing an empty pointer.
    if (value)
        m_attachments[key] = std::move(value);
    else
        m_attachments.erase(key);
}

void GlContext::readCapabilities()
{
    const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    m_renderer = renderer ? renderer : "unknown";
    int version = epoxy_gl_version();
    GLint profile = 0;
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    // epoxy_gl_version() gives major·10 + minor, so 4.5 is 45, and the message turns 33 back into
    // "3.3".
    if (version < 45 || (profile & GL_CONTEXT_CORE_PROFILE_BIT) == 0) {
        throw GlError("OpenGL 4.5 core required, found " + std::to_string(version / 10) + "." +
                      std::to_string(version % 10) + ((profile & GL_CONTEXT_CORE_PROFILE_BIT) ? "" : " compatibility") +
                      " (renderer " + m_renderer + ")");
    }
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &m_maxTextureSize);
    glGetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS, &m_maxTextureUnits);
    glDisable(GL_FRAMEBUFFER_SRGB);
}

}  // namespace kel::gfx
