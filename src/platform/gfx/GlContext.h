#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace kel::gfx {

// An OpenGL 4.5 core context. GL objects belong to the context they were made
// in and are used only on the thread where that context is current (the
// render thread). Implementations: EglSurfacelessContext (headless) and, for
// windows, a Qt-backed one.
//
// Objects dropped on another thread are not deleted there: their deletion is
// queued with deferDeletion() and run by the renderer at its next frame on
// the context's thread (runDeferredDeletions()).
class GlContext {
public:
    virtual ~GlContext() = default;

    // Makes this context current on the calling thread. Returns false when
    // the platform refuses.
    virtual bool makeCurrent() = 0;
    // Releases the context from the calling thread.
    virtual void doneCurrent() = 0;
    // True when this context is current on the calling thread.
    virtual bool isCurrent() const = 0;
    // The context's last use, on its own thread: releases it for good.
    // Later makeCurrent() calls may fail. The default only releases.
    virtual void retire() { doneCurrent(); }

    // The GL_RENDERER string read at creation, e.g. "llvmpipe (LLVM 15.0.6, 256 bits)".
    const std::string& rendererName() const { return m_renderer; }
    // The renderer is a CPU rasteriser (llvmpipe, softpipe, swrast), where
    // switching a context between surfaces is expensive.
    bool isSoftwareRenderer() const;
    static bool isSoftwareRendererName(const std::string& renderer);
    // GL_MAX_TEXTURE_SIZE and GL_MAX_TEXTURE_IMAGE_UNITS, read at creation.
    int maxTextureSize() const { return m_maxTextureSize; }
    int maxTextureUnits() const { return m_maxTextureUnits; }

    // Thread-safe: queues work that must run with this context current.
    void deferDeletion(std::function<void()> deletion);
    // Runs the queued deletions; call with this context current.
    void runDeferredDeletions();

protected:
    // Reads the renderer facts; call once with the new context current.
    // Throws GlError when the context is not OpenGL 4.5 core.
    void readCapabilities();

private:
    std::string m_renderer;
    int m_maxTextureSize = 0;
    int m_maxTextureUnits = 0;
    std::mutex m_deletionMutex;  // guards m_deletions only
    std::vector<std::function<void()>> m_deletions;
};

}  // namespace kel::gfx
