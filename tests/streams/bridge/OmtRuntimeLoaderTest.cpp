/*
 * Tests how the OMT loader opens its codec library and runtime together. For an absolute caller
 * path it opens libvmx.so from the same directory before libomt.so, and closes both if the runtime
 * lacks symbols. It then tries its fixed candidates by bare name with no codec library, while a
 * caller path that is not absolute is skipped.
 */
#include "FakeRuntime.h"
#include "streams/bridge/OmtRuntimeLoader.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace kel::streams {
namespace {

using test::FakeRuntime;
using test::isLoaded;
using test::runtimePath;

TEST(OmtRuntimeLoader, OpensTheCodecLibraryBeforeTheRuntime)
{
    const std::string ok = runtimePath("omt-ok", "libomt.so");
    OmtRuntimeLoader loader({"libomt.so"});
    EXPECT_STREQ(loader.status(), "OMT runtime not loaded");
    ASSERT_TRUE(loader.load(ok.c_str()));
    EXPECT_EQ(loader.status(), "Loaded OMT runtime from " + ok);
    // Two opens, the codec library and the runtime; the fixed candidate is not tried.
    EXPECT_EQ(loader.openCount(), 2);
    ASSERT_NE(loader.runtime(), nullptr);
    EXPECT_NE(loader.runtime()->receive, nullptr);
    FakeRuntime fake(ok);
    EXPECT_EQ(fake.omtCount("vmx_loaded_first"), 1);
    EXPECT_TRUE(isLoaded(runtimePath("omt-ok", "libvmx.so")));

    EXPECT_TRUE(loader.load(ok.c_str()));
    EXPECT_EQ(loader.openCount(), 2);
}

TEST(OmtRuntimeLoader, AFailingCandidateClosesBothLibrariesAndTheBareNameIsTriedNext)
{
    const std::string nosym = runtimePath("omt-nosym", "libomt.so");
    void* probe = dlopen("libomt.so", RTLD_NOW | RTLD_LOCAL);
    // The test relies on the bare name failing, and uses its dlerror text as the expected status.
    ASSERT_EQ(probe, nullptr) << "a real libomt.so is installed on this machine";
    const std::string bareError = dlerror();

    OmtRuntimeLoader loader({"libomt.so"});
    EXPECT_FALSE(loader.load(nosym.c_str()));
    EXPECT_EQ(loader.status(), "OMT runtime load failed: libomt.so: " + bareError);
    // The codec library and runtime from the caller's path, then the bare candidate alone, make
    // three opens.
    EXPECT_EQ(loader.openCount(), 3);
    EXPECT_FALSE(isLoaded(nosym));
    EXPECT_FALSE(isLoaded(runtimePath("omt-nosym", "libvmx.so")));
}

TEST(OmtRuntimeLoader, NamesTheMissingSymbolsWhenThatWasTheLastFailure)
{
    const std::string nosym = runtimePath("omt-nosym", "libomt.so");
    OmtRuntimeLoader loader({});
    EXPECT_FALSE(loader.load(nosym.c_str()));
    EXPECT_EQ(loader.status(), "OMT runtime load failed: " + nosym + ": missing required OMT symbols");
}

TEST(OmtRuntimeLoader, ACallersPathWithoutASlashOpensNoCodecLibrary)
{
    OmtRuntimeLoader loader({});
    EXPECT_FALSE(loader.load("libomt.so"));
    EXPECT_EQ(loader.openCount(), 1);

    OmtRuntimeLoader relative({});
    EXPECT_FALSE(relative.load("omt-ok/libomt.so"));
    // A relative path with a slash is skipped without opening anything.
    EXPECT_EQ(relative.openCount(), 0);
    EXPECT_STREQ(relative.status(), "OMT runtime not found");
}

}  // namespace
}  // namespace kel::streams
