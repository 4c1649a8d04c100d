/*
 * Tests the NDI runtime loader's search order, status text and open count against fake libraries.
 * The loader tries the caller's path before its fixed candidates and stops at the first library
 * that loads or that refuses the machine; after either outcome it never opens anything again. Its
 * status names the last failure, cut to a byte limit on a whole character.
 */
#include "FakeRuntime.h"
#include "streams/bridge/NdiRuntimeLoader.h"
#include "streams/bridge/RuntimeStatusText.h"

#include <gtest/gtest.h>

#include <climits>
#include <dlfcn.h>

namespace kel::streams {
namespace {

using test::FakeRuntime;
using test::isLoaded;
using test::runtimePath;

// A path under the runtimes directory that does not exist, used as a failing candidate.
const std::string kMissing = std::string(KEL_STREAMS_RUNTIMES) + "/no-such/libndi.so";

// What the dynamic loader says about a path, as the loader must report it.
std::string dlopenError(const std::string& path)
{
    // Opens the path directly, so the expected text is whatever dlerror gives on this system.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_EQ(handle, nullptr);
    return dlerror();
}

TEST(NdiRuntimeLoader, ReportsNotLoadedBeforeAnyAttempt)
{
    NdiRuntimeLoader loader({runtimePath("ndi-ok", "libndi.so")});
    EXPECT_STREQ(loader.status(), "NDI runtime not loaded");
    EXPECT_EQ(loader.runtime(), nullptr);
    EXPECT_EQ(loader.openCount(), 0);
}

TEST(NdiRuntimeLoader, LoadsTheFirstWorkingCandidateAndNeverTriesAgain)
{
    const std::string ok = runtimePath("ndi-ok", "libndi.so");
    NdiRuntimeLoader loader({kMissing});
    ASSERT_TRUE(loader.load(ok.c_str()));
    EXPECT_EQ(loader.status(), "Loaded NDI runtime from " + ok);
    // The fixed candidate is never opened once the caller's path succeeds.
    EXPECT_EQ(loader.openCount(), 1);
    EXPECT_NE(loader.runtime(), nullptr);

    FakeRuntime fake(ok);
    EXPECT_EQ(fake.ndiCount("initialize"), 1);
    const std::string before = loader.status();
    // A second load reports success without opening or initialising the runtime again.
    EXPECT_TRUE(loader.load(ok.c_str()));
    EXPECT_EQ(loader.status(), before);
    EXPECT_EQ(loader.openCount(), 1);
    EXPECT_EQ(fake.ndiCount("initialize"), 1);
}

TEST(NdiRuntimeLoader, ARefusingRuntimeEndsTheSearchForGood)
{
    const std::string reject = runtimePath("ndi-reject", "libndi.so");
    const std::string later = runtimePath("ndi-ok", "libndi.so");
    NdiRuntimeLoader loader({later});
    // The caller's library refuses, so the later candidate is not tried and the refused library is
    // closed.
    EXPECT_FALSE(loader.load(reject.c_str()));
    EXPECT_STREQ(loader.status(), "NDI runtime rejected this computer or CPU");
    EXPECT_EQ(loader.openCount(), 1);
    EXPECT_FALSE(isLoaded(later));
    EXPECT_FALSE(isLoaded(reject));  // closed again

    // The refusal is remembered, and a later load opens nothing.
    EXPECT_FALSE(loader.load(reject.c_str()));
    EXPECT_EQ(loader.openCount(), 1);
    EXPECT_STREQ(loader.status(), "NDI runtime rejected this computer or CPU");
}

TEST(NdiRuntimeLoader, TheStatusNamesTheLastFailure)
{
    const std::string nosym = runtimePath("ndi-nosym", "libndi.so");
    struct Case {
        const char* name;
        std::string path;
        std::vector<std::string> fixed;
        std::string status;
        int opens;
    };
    // One byte longer than PATH_MAX once the leading slash is counted, so it is refused before any
    // open.
    const std::string tooLong = "/" + std::string(PATH_MAX, 'a');
    // The open count records each dlopen attempt. An empty caller path is not tried, a relative
    // one is skipped, and a too-long one is refused unopened.
    const std::vector<Case> cases = {
        {"no load symbol last", kMissing, {nosym}, "NDI runtime load failed: " + nosym + ": no NDI load symbol", 2},
        {"nothing openable", "", {kMissing + ".1", kMissing + ".2"},
         "NDI runtime load failed: " + kMissing + ".2: " + dlopenError(kMissing + ".2"), 2},
        {"relative path skipped", "runtimes/ndi-ok/libndi.so", {kMissing},
         "NDI runtime load failed: " + kMissing + ": " + dlopenError(kMissing), 1},
        {"nothing at all", "", {}, "NDI runtime not found", 0},
        {"too long, refused", tooLong, {},
         cutAtCharacterBoundary("NDI runtime load failed: " + tooLong + ": path too long",
                                NdiRuntimeLoader::kMaxStatusBytes),
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NdiRuntimeLoader loader(c.fixed);
        EXPECT_FALSE(loader.load(c.path.c_str()));
        EXPECT_EQ(loader.status(), c.status);
        EXPECT_EQ(loader.openCount(), c.opens);
        EXPECT_EQ(loader.runtime(), nullptr);
    }
    // The library missing its load symbol was closed again.
    EXPECT_FALSE(isLoaded(nosym));
}

TEST(NdiRuntimeLoader, TheFirstLoadSymbolGivingATableWins)
{
    const std::string v6order = runtimePath("ndi-v6order", "libndi.so");
    NdiRuntimeLoader loader({});
    ASSERT_TRUE(loader.load(v6order.c_str()));
    FakeRuntime fake(v6order);
    // load_v6_3 was called first, yet the kept table is the one from load_v6, and load_v5 was
    // never called.
    EXPECT_EQ(static_cast<const void*>(loader.runtime()), fake.fn<decltype(fake_ndi_table)>("fake_ndi_table")("v6"));
    EXPECT_EQ(fake.ndiCount("load_v6_3"), 1);
    EXPECT_EQ(fake.ndiCount("load_v6"), 1);
    EXPECT_EQ(fake.ndiCount("load_v5"), 0);
}

TEST(NdiRuntimeLoader, ABareNameGoesThroughTheDynamicLoadersSearch)
{
    // LD_LIBRARY_PATH (set by the test's environment) holds the ok runtime as libndi.so.6.
    NdiRuntimeLoader loader({kMissing, "libndi.so.6"});
    // A null caller path adds no open, so both opens are the fixed candidates.
    ASSERT_TRUE(loader.load(nullptr));
    EXPECT_STREQ(loader.status(), "Loaded NDI runtime from libndi.so.6");
    EXPECT_EQ(loader.openCount(), 2);
}

TEST(RuntimeStatusText, CutsOnWholeCharacters)
{
    // The limit is in bytes; a cut that would split a UTF-8 sequence backs up to the start of that
    // character.
    EXPECT_EQ(cutAtCharacterBoundary("abc", 3), "abc");
    EXPECT_EQ(cutAtCharacterBoundary("abcd", 3), "abc");
    EXPECT_EQ(cutAtCharacterBoundary("ab\xc3\xa9", 3), "ab");               // é split after its first byte
    EXPECT_EQ(cutAtCharacterBoundary("a\xe2\x82\xac" "b", 3), "a");         // € split inside
    EXPECT_EQ(cutAtCharacterBoundary("a\xe2\x82\xac" "b", 4), "a\xe2\x82\xac");
}

}  // namespace
}  // namespace kel::streams
