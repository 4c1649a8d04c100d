/*
 * Covers the per-thread bookkeeping of GL contexts. GlContext::current() follows what is current
 * on the calling thread, and attachments live as long as their context. The deletion queue runs a
 * release at once on the context's thread and defers it from others until runDeferredDeletions().
 * It flushes pending work at destruction and drops releases once the context is gone, and a
 * texture that outlives its context must make no GL call.
 */
#include "platform/gfx/EglSurfacelessContext.h"
#include "platform/gfx/GlDeletionQueue.h"
#include "platform/gfx/Texture.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace kel::gfx {
namespace {

TEST(GlContextTest, CurrentNamesTheContextOfTheCallingThread)
{
    auto context = EglSurfacelessContext::create();
    EXPECT_EQ(GlContext::current(), context.get());
    context->doneCurrent();
    EXPECT_EQ(GlContext::current(), nullptr);
    ASSERT_TRUE(context->makeCurrent());
    EXPECT_EQ(GlContext::current(), context.get());

    GlContext* seenOnOtherThread = context.get();
    GlContext* otherContext = nullptr;
    std::thread([&] {
        // A context created on another thread is current only there; the main thread's context is
        // untouched.
        auto other = EglSurfacelessContext::create();
        otherContext = other.get();
        seenOnOtherThread = GlContext::current();
    }).join();
    EXPECT_EQ(seenOnOtherThread, otherContext);
    EXPECT_EQ(GlContext::current(), context.get());

    context.reset();
    // Destroying the current context leaves the thread with none.
    EXPECT_EQ(GlContext::current(), nullptr);
}

TEST(GlContextTest, CurrentIsNullWhenAnotherContextWasMadeCurrentBehindItsBack)
{
    auto context = EglSurfacelessContext::create();
    auto display = eglGetCurrentDisplay();
    // Unbinding through EGL, not through the GlContext, still makes current() report null.
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    EXPECT_EQ(GlContext::current(), nullptr);
}

TEST(GlContextTest, AttachmentsAreFoundAgainAndDieWithTheContext)
{
    // The address of a static object serves as a unique key.
    static const int key = 0;
    struct Probe {
        explicit Probe(std::shared_ptr<std::atomic<bool>> flag)
            : destroyed(std::move(flag))
        {
        }
        ~Probe() { *destroyed = true; }
        std::shared_ptr<std::atomic<bool>> destroyed;
    };
    auto destroyed = std::make_shared<std::atomic<bool>>(false);
    auto context = EglSurfacelessContext::create();
    EXPECT_EQ(context->attachment(&key), nullptr);
    auto probe = std::make_shared<Probe>(destroyed);
    context->setAttachment(&key, probe);
    EXPECT_EQ(context->attachment(&key), probe);
    // The context still holds a reference, so dropping the local one destroys nothing until the
    // context goes.
    probe.reset();
    EXPECT_FALSE(*destroyed);
    context.reset();
    EXPECT_TRUE(*destroyed);
}

// How a deletion released in each situation is treated: run at once, queued
// until runDeferredDeletions(), or dropped uncalled.
TEST(GlContextTest, DeletionQueueRunsQueuesOrDropsByWhereTheContextIs)
{
    enum class Where { currentHere, otherThread, afterDestruction };
    struct Case {
        Where where;
        int runAtRelease;
        int runAfterDeferred;
    };
    // Each case gives the run count right after release and after runDeferredDeletions().
    const Case cases[] = {
        {Where::currentHere, 1, 1},
        {Where::otherThread, 0, 1},
        {Where::afterDestruction, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.where));
        auto context = EglSurfacelessContext::create();
        const auto queue = context->deletionQueue();
        int runs = 0;
        auto deletion = [&runs] { ++runs; };
        switch (c.where) {
        case Where::currentHere:
            queue->release(deletion);
            break;
        case Where::otherThread:
            std::thread([&] { queue->release(deletion); }).join();
            break;
        case Where::afterDestruction:
            context.reset();
            queue->release(deletion);
            break;
        }
        EXPECT_EQ(runs, c.runAtRelease);
        // A destroyed context has no queue to run, so its count stays 0.
        if (context)
            context->runDeferredDeletions();
        EXPECT_EQ(runs, c.runAfterDeferred);
    }
}

TEST(GlContextTest, DeletionsQueuedAtDestructionRunWhileTheContextIsStillCurrent)
{
    auto context = EglSurfacelessContext::create();
    const auto queue = context->deletionQueue();
    GLuint name = 0;
    glCreateBuffers(1, &name);
    bool deletedWithContextCurrent = false;
    std::thread([&] {
        // Released from another thread, so it is queued. Destruction must run it while the buffer
        // name is still valid.
        queue->release([&] { deletedWithContextCurrent = glIsBuffer(name) == GL_TRUE; glDeleteBuffers(1, &name); });
    }).join();
    EXPECT_EQ(queue->pendingCount(), 1u);
    context.reset();
    EXPECT_TRUE(deletedWithContextCurrent);
    // After destruction the queue reports itself dead, and releases from then on are dropped
    // uncalled.
    EXPECT_FALSE(queue->isAlive());
}

TEST(GlContextTest, ATextureThatOutlivesItsContextIsDroppedWithoutGl)
{
    auto context = EglSurfacelessContext::create();
    auto orphan = Texture::create(*context, 4, 4, TextureFormat::rgba8);
    const auto queue = context->deletionQueue();
    context.reset();

    // A fresh context hands out the same texture names; a GL call made for
    // the orphan would delete this one instead.
    auto next = EglSurfacelessContext::create();
    auto bystander = Texture::create(*next, 4, 4, TextureFormat::rgba8);
    // Equal names make a stray deletion for the orphan hit the bystander.
    ASSERT_EQ(bystander->name(), orphan->name());
    orphan.reset();
    // Releasing the orphan queues nothing, so the bystander sharing its name survives.
    EXPECT_EQ(queue->pendingCount(), 0u);
    EXPECT_TRUE(glIsTexture(bystander->name()));
}

}  // namespace
}  // namespace kel::gfx
