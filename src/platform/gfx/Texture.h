#pragma once

#include <cstdint>
#include <memory>

namespace kel::gfx {

class GlContext;
class GlDeletionQueue;

enum class TextureFormat {
    rgba8,    // 8-bit unsigned normalised
    // The same values kept in BGRA byte order, for pixel-buffer uploads and
    // read-back targets: BGRA bytes then move by plain copies, where rgba8
    // costs a CPU renderer a per-texel swizzle (≈ 10 × the copy at 1080p).
    bgra8,
    rgba16f,  // half float, for intermediates that stay on the GPU
    rgba32f,  // float, for exact read-backs in tests
};

// A 2D GL texture with linear filtering and a transparent border (samples
// outside it are 0), owned through std::shared_ptr. It belongs to the context
// it was made in: make it with that context current, and use it there or in a
// context that shares its objects (GlContext::sharesObjectsWith; its
// framebuffer only in its own). It releases
// through the context's GlDeletionQueue: dropping the last reference on
// another thread queues the deletion, which the renderer runs at its next
// frame; a texture that outlives its context is dropped without a GL call
// (context() must not be used then).
class Texture {
public:
    // Allocates storage of the given size (uninitialised). Context current.
    static std::shared_ptr<Texture> create(GlContext& context, int width, int height, TextureFormat format);
    ~Texture();
    // Storage bytes of the textures made on the calling thread so far. A CPU
    // renderer allocates and clears a texture's whole storage when it is
    // made, so this is what the thread has paid for new storage.
    static std::uint64_t bytesMadeOnThisThread();

    unsigned name() const { return m_name; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    TextureFormat format() const { return m_format; }
    GlContext& context() const { return *m_context; }
    // Bytes of GPU memory the texture stands for (for budgets and statistics).
    std::size_t byteSize() const;

    // A framebuffer with this texture as colour attachment, made on first use
    // and deleted with the texture. Context current.
    unsigned framebuffer();

    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

private:
    Texture(GlContext& context, unsigned name, int width, int height, TextureFormat format);
    GlContext* m_context;
    std::shared_ptr<GlDeletionQueue> m_deletionQueue;
    unsigned m_name;
    unsigned m_framebuffer = 0;
    int m_width;
    int m_height;
    TextureFormat m_format;
};

}  // namespace kel::gfx
