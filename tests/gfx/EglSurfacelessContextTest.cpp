/*
 * Checks the surfaceless EGL context. create() returns a context already current on the calling
 * thread, with at least GL 4.5 core and usable limits. Currentness is held by one thread at a
 * time, and deletions deferred from another thread wait for runDeferredDeletions(). A too-old GL
 * makes create() throw a GlError naming the version found.
 */
#include "platform/gfx/EglSurfacelessContext.h"
#include "platform/gfx/GlError.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

namespace kel::gfx {
namespace {

TEST(EglSurfacelessContext, GivesCurrentCoreContextWithUsableLimits)
{
    auto context = EglSurfacelessContext::create();
    ASSERT_TRUE(context->isCurrent());
    const std::string version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    // epoxy reports the version times ten, so 45 means 4.5; the driver's version string is printed
    // on failure.
    EXPECT_GE(epoxy_gl_version(), 45) << version;
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    EXPECT_GE(maxSize, 4096);
    EXPECT_EQ(context->maxTextureSize(), maxSize);
    EXPECT_GE(context->maxTextureUnits(), 16);
    EXPECT_FALSE(context->rendererName().empty());
}

TEST(EglSurfacelessContext, CurrentnessIsPerThread)
{
    auto context = EglSurfacelessContext::create();
    bool currentElsewhere = true;
    // A freshly created context is current only on the creating thread; a new thread starts with
    // none.
    std::thread([&] { currentElsewhere = context->isCurrent(); }).join();
    EXPECT_FALSE(currentElsewhere);

    // Released here first, since EGL lets a context be current on only one thread at a time.
    context->doneCurrent();
    EXPECT_FALSE(context->isCurrent());
    bool madeCurrentElsewhere = false;
    std::thread([&] {
        madeCurrentElsewhere = context->makeCurrent() && context->isCurrent();
        context->doneCurrent();
    }).join();
    EXPECT_TRUE(madeCurrentElsewhere);
    EXPECT_TRUE(context->makeCurrent());
}

TEST(EglSurfacelessContext, DeferredDeletionsRunOnTheContextThread)
{
    auto context = EglSurfacelessContext::create();
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glBindTexture(GL_TEXTURE_2D, 0);
    ASSERT_TRUE(glIsTexture(texture));
    // Deferring from a thread without the context only queues the deletion; the texture lives
    // until the owning thread runs the queue.
    std::thread([&] { context->deferDeletion([texture] { glDeleteTextures(1, &texture); }); }).join();
    EXPECT_TRUE(glIsTexture(texture));
    context->runDeferredDeletions();
    EXPECT_FALSE(glIsTexture(texture));
}

}  // namespace
}  // namespace kel::gfx

namespace kel::gfx {
namespace {

TEST(EglSurfacelessContextVersion, TooOldAGlNamesWhatWasFound)
{
    // Mesa caps the version it offers from this variable, read when the
    // display is first initialised (each test runs in a process of its own).
    ::setenv("MESA_GL_VERSION_OVERRIDE", "3.3", 1);
    try {
        // Expected to throw; reaching the next line means the cap had no effect.
        EglSurfacelessContext::create();
        ADD_FAILURE() << "a 4.5 context was made under a 3.3 cap";
    } catch (const GlError& error) {
        EXPECT_NE(std::string(error.what()).find("OpenGL 4.5 core required, found 3.3 (renderer "), std::string::npos)
            << error.what();
    }
    ::unsetenv("MESA_GL_VERSION_OVERRIDE");
}

}  // namespace
}  // namespace kel::gfx
