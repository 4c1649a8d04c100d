/*
 * Creates 2D GL textures with linear filtering and a zero border, keeps a per-thread count of the
 * storage bytes made, and hands deletion of each texture and its lazily made framebuffer to the
 * context's deletion queue. create allocates the storage, applies sampling, wraps the result in a
 * shared_ptr and adds byteSize to the thread's count. The destructor copies the GL names into a
 * closure for the queue, because the closure may run after the object is gone.
 */
#include "platform/gfx/Texture.h"

#include "platform/gfx/GlContext.h"
#include "platform/gfx/GlDeletionQueue.h"

#include <epoxy/gl.h>

namespace kel::gfx {

namespace {

// Only ever raised by create and never lowered on deletion, so it counts storage made, not storage
// held.
thread_local std::uint64_t t_bytesMade = 0;

GLenum internalFormat(TextureFormat format)
{
    switch (format) {
    case TextureFormat::rgba8:
    case TextureFormat::bgra8:
        return GL_RGBA8;
    case TextureFormat::rgba16f:
        return GL_RGBA16F;
    case TextureFormat::rgba32f:
        return GL_RGBA32F;
    }
    // Reached only for a value outside the four enumerators, each of which returns above.
    return GL_RGBA8;
}

void applySampling(GLuint name)
{
    // With CLAMP_TO_BORDER on both axes, samples outside the texture read this all-zero colour.
    const float transparent[4] = {0, 0, 0, 0};
    glTextureParameteri(name, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTextureParameteri(name, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTextureParameteri(name, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_BORDER);
    glTextureParameteri(name, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_BORDER);
    glTextureParameterfv(name, GL_TEXTURE_BORDER_COLOR, transparent);
}

}  // namespace

std::shared_ptr<Texture> Texture::create(GlContext& context, int width, int height, TextureFormat format)
{
    GLuint name = 0;
    glCreateTextures(GL_TEXTURE_2D, 1, &name);
    if (format == TextureFormat::bgra8) {
        // Immutable storage names no byte order; a mutable image specified
        // with BGRA bytes lets the driver store them as they come. One level
        // only, so the texture is complete without mipmaps.
        GLint bound = 0;
        // glTexImage2D works on the bound texture, so the previous binding is saved here and
        // restored below, leaving the caller's state unchanged.
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        glBindTexture(GL_TEXTURE_2D, name);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
        glTextureParameteri(name, GL_TEXTURE_MAX_LEVEL, 0);
    } else {
        // One immutable level of the mapped internal format; bgra8 never reaches this branch.
        glTextureStorage2D(name, 1, internalFormat(format), width, height);
    }
    applySampling(name);
    // The constructor is private, which is why make_shared cannot be used here.
    std::shared_ptr<Texture> texture(new Texture(context, name, width, height, format));
    // For example, 1920 × 1080 in rgba8 adds 8,294,400 bytes.
    t_bytesMade += texture->byteSize();
    return texture;
}

std::uint64_t Texture::bytesMadeOnThisThread()
{
    return t_bytesMade;
}

Texture::Texture(GlContext& context, unsigned name, int width, int height, TextureFormat format)
    : m_context(&context)
    , m_deletionQueue(context.deletionQueue())
    , m_name(name)
    , m_width(width)
    , m_height(height)
    , m_format(format)
{
}

Texture::~Texture()
{
    // The names are copied so the closure captures no pointer to this object.
    const GLuint name = m_name;
    const GLuint framebuffer = m_framebuffer;
    auto deletion = [name, framebuffer] {
        // Stays 0 unless framebuffer() was called.
        if (framebuffer)
            glDeleteFramebuffers(1, &framebuffer);
        glDeleteTextures(1, &name);
    };
    m_deletionQueue->release(deletion);
}

std::size_t Texture::byteSize() const
{
    // Bytes per texel: 4 for both 8-bit formats, 8 for rgba16f and 16 for rgba32f. For example,
    // 1920 × 1080 in rgba16f is 8 × 2,073,600 = 16,588,800.
    const std::size_t texel = m_format == TextureFormat::rgba8 || m_format == TextureFormat::bgra8 ? 4
                              : m_format == TextureFormat::rgba16f                                ? 8
                                                                                                  : 16;
    // Both sides are widened before multiplying, so the product does not overflow int.
    return texel * static_cast<std::size_t>(m_width) * static_cast<std::size_t>(m_height);
}

unsigned Texture::framebuffer()
{
    // Created on first call and then reused; it attaches mip level 0 of this texture and needs the
    // context current.
    if (!m_framebuffer) {
        glCreateFramebuffers(1, &m_framebuffer);
        glNamedFramebufferTexture(m_framebuffer, GL_COLOR_ATTACHMENT0, m_name, 0);
    }
    return m_framebuffer;
}

}  // namespace kel::gfx
