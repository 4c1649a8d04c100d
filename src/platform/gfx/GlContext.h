#pragma once

#include "platform/gfx/GlDeletionQueue.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace kel::gfx {

// An OpenGL 4.5 core context. GL objects belong to the context they were made
// in and are used only on the thread where that context is current (the
// render thread). Implementations: EglSurfacelessContext (headless) and, for
// windows, a Qt-backed one.
//
// GL objects release through the context's GlDeletionQueue: dropped on the
// context's thread while it is current, they are deleted at once; dropped on
// another thread, their deletion waits for runDeferredDeletions() (the
// renderer runs it at its next frame); dropped after the context is gone,
// nothing is called, since destroying the context freed them.
//
// Contract for implementations:
// - makeCurrent(), create() (when it leaves the context current) and
//   doneCurrent() report to setCurrentOnThisThread(), so current() can name
//   the context of the calling thread;
// - retireDeletions() runs before the native context is destroyed: first
//   thing in the destructor, and in retire() when that destroys it.
class GlContext {
public:
    virtual ~GlContext();

    // Makes this context current on the calling thread. Returns false when
    // the platform refuses.
    virtual bool makeCurrent() = 0;
    // Releases the context from the calling thread.
    virtual void doneCurrent() = 0;
    // A new context that shares this one's textures, buffers and sync
    // objects (not its framebuffers or vertex arrays), for another thread:
    // made with this context current and left current nowhere. Null where the
    // platform cannot make one (the default).
    virtual std::unique_ptr<GlContext> createSharedContext() { return nullptr; }
    // True when this context is current on the calling thread.
    virtual bool isCurrent() const = 0;
    // The context's last use, on its own thread: releases it for good.
    // Later makeCurrent() calls may fail. The default only releases.
    virtual void retire() { doneCurrent(); }

    // True for this context and those made by createSharedContext() from it
    // or from one of them: a texture of one can be sampled in the other.
    bool sharesObjectsWith(const GlContext& other) const { return m_shareGroup == other.m_shareGroup; }

    // The context made current on the calling thread through makeCurrent()
    // (or left current by create()) while it is alive and still current;
    // null otherwise, also when other code made another context current
    // behind our back.
    static GlContext* current();

    // The GL_RENDERER string read at creation, e.g. "llvmpipe (LLVM 15.0.6, 256 bits)".
    const std::string& rendererName() const { return m_renderer; }
    // The renderer is a CPU rasteriser (llvmpipe, softpipe, swrast), where
    // switching a context between surfaces is expensive.
    bool isSoftwareRenderer() const;
    static bool isSoftwareRendererName(const std::string& renderer);
    // GL_MAX_TEXTURE_SIZE and GL_MAX_TEXTURE_IMAGE_UNITS, read at creation.
    int maxTextureSize() const { return m_maxTextureSize; }
    int maxTextureUnits() const { return m_maxTextureUnits; }

    const std::shared_ptr<GlDeletionQueue>& deletionQueue() const { return m_deletionQueue; }
    // Thread-safe: the same as deletionQueue()->release(deletion).
    void deferDeletion(std::function<void()> deletion);
    // Runs the queued deletions; call with this context current.
    void runDeferredDeletions();

    // Objects that live and die with the context (a per-context device of a
    // subsystem), found by a key of the owner's choosing. Context thread only.
    // They are destroyed after the context is retired, so they must release
    // GL objects only through the deletion queue and never call the context.
    std::shared_ptr<void> attachment(const void* key) const;
    void setAttachment(const void* key, std::shared_ptr<void> value);

protected:
    GlContext();
    // Reads the renderer facts; call once with the new context current.
    // Throws GlError when the context is not OpenGL 4.5 core.
    void readCapabilities();
    // Joins `source`'s share group; for implementations of createSharedContext.
    void joinShareGroup(const GlContext& source) { m_shareGroup = source.m_shareGroup; }
    // Records `context` (or none) as current on the calling thread.
    static void setCurrentOnThisThread(GlContext* context);
    // Runs the pending deletions if the context is current here, then marks
    // the deletion queue gone, so later releases call nothing. Idempotent.
    void retireDeletions();

private:
    std::string m_renderer;
    int m_maxTextureSize = 0;
    int m_maxTextureUnits = 0;
    std::shared_ptr<GlDeletionQueue> m_deletionQueue;
    std::shared_ptr<const int> m_shareGroup = std::make_shared<const int>(0);  // identity only
    std::map<const void*, std::shared_ptr<void>> m_attachments;
};

}  // namespace kel::gfx
