/*
 * Checks ProgramCache through get and compiledCount: a shader that fails to compile is compiled
 * and logged once, as a "gfx" error quoting its source, and then answers null; a cache of capacity
 * two keeps the two most recently used programs, so only a source that has been dropped is
 * compiled again.
 */
#include "platform/gfx/ProgramCache.h"

#include "platform/LogCapture.h"
#include "support/GlTestFixture.h"

namespace kel::gfx {
namespace {

class ProgramCacheTest : public test::GlTestFixture {};

TEST_F(ProgramCacheTest, FailingSourceIsLoggedOnceWithItsTextAndNeverRetried)
{
    LogCapture log;
    ProgramCache cache(4);
    const std::string broken = "#version 450 core\nout vec4 fragColor;\nvoid main() { fragColor = undefinedThing; }\n";
    EXPECT_EQ(cache.get(broken, {}), nullptr);
    EXPECT_EQ(cache.get(broken, {}), nullptr);
    // Two requests but one compile: the failure is kept in the cache, so the second get returns
    // null without compiling.
    EXPECT_EQ(cache.compiledCount(), 1u);
    const auto errors = log.linesAtLeast(spdlog::level::err);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].category, "gfx");
    EXPECT_NE(errors[0].text.find("undefinedThing"), std::string::npos);
}

TEST_F(ProgramCacheTest, KeepsTheMostRecentlyUsedWithinItsCapacity)
{
    ProgramCache cache(2);
    auto source = [](int i) {
        return "#version 450 core\nout vec4 fragColor;\nvoid main() { fragColor = vec4(" + std::to_string(i) + ".0); }\n";
    };
    const Program* first = cache.get(source(1), {});
    ASSERT_NE(first, nullptr);
    cache.get(source(2), {});
    cache.get(source(1), {});
    cache.get(source(3), {});  // drops 2, the least recently used
    EXPECT_EQ(cache.compiledCount(), 3u);
    cache.get(source(1), {});
    EXPECT_EQ(cache.compiledCount(), 3u);
    cache.get(source(2), {});
    // Source 2 was dropped when source 3 arrived, so asking for it again is the fourth compile,
    // while source 1 stayed cached.
    EXPECT_EQ(cache.compiledCount(), 4u);
}

}  // namespace
}  // namespace kel::gfx
