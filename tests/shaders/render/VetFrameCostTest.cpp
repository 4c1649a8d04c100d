#include "shaders/vet/VetFrameCost.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <vector>

namespace kel::shaders {
namespace {

using namespace std::chrono_literals;

std::vector<HelperProbe> fullHdPlan()
{
    return VetFrameCost::plan(1920, 1080, 250ms, 8, std::chrono::system_clock::now());
}

TEST(VetFrameCostTest, ProbesAreSmallCopiesOfTheCanvasAtTimeZeroAndOneSecondLater)
{
    const auto probes = fullHdPlan();
    ASSERT_EQ(probes.size(), 3u);
    EXPECT_EQ(std::make_pair(probes[0].width, probes[0].height), std::make_pair(60u, 34u));
    EXPECT_EQ(std::make_pair(probes[1].width, probes[1].height), std::make_pair(240u, 135u));
    EXPECT_EQ(std::make_pair(probes[2].width, probes[2].height), std::make_pair(240u, 135u));
    // The program sees each probe's own size; the last frame is the one a
    // 30 Hz layer draws at one second.
    EXPECT_EQ(probes[1].frame.resolution[0], 240.0f);
    EXPECT_EQ(probes[1].frame.resolution[1], 135.0f);
    EXPECT_EQ(probes[0].frame.time, 0.0f);
    EXPECT_EQ(probes[2].frame.time, 1.0f);
    EXPECT_EQ(probes[2].frame.frame, 30);
    EXPECT_FLOAT_EQ(probes[2].frame.timeDelta, 1.0f / 30.0f);
    // A probe over its limit projects to at least twice the budget (by the
    // pixels, 2 × 250 ms × 8 threads × 2040 / 2073600 pixels: 3935 µs), and
    // the limit never lies below a floor that a draw's fixed cost stays under.
    EXPECT_EQ(probes[0].limitMicros, 10000u);
    const auto cross = VetFrameCost::projectMillis(probes, std::vector<std::uint32_t>{probes[0].limitMicros}, 1920,
                                                   1080, 8);
    EXPECT_GE(cross, 500.0);
    EXPECT_EQ(VetFrameCost::plan(1920, 1080, 250ms, 1, std::chrono::system_clock::now())[0].limitMicros, 10000u);
    // A small canvas gets probes of at least 32 and 128 pixels a side, never
    // larger than the canvas: a probe of a few pixels measures only the
    // draw's fixed cost.
    const auto small = VetFrameCost::plan(192, 108, 250ms, 8, std::chrono::system_clock::now());
    EXPECT_EQ(std::make_pair(small[0].width, small[0].height), std::make_pair(32u, 32u));
    EXPECT_EQ(std::make_pair(small[1].width, small[1].height), std::make_pair(128u, 108u));
    const auto tiny = VetFrameCost::plan(16, 16, 250ms, 8, std::chrono::system_clock::now());
    EXPECT_EQ(std::make_pair(tiny[0].width, tiny[1].width), std::make_pair(16u, 16u));
}

TEST(VetFrameCostTest, TheCostIsProjectedPerPixelWithTheFixedPartKept)
{
    const auto probes = fullHdPlan();  // 2040 and 32400 pixels, to 2073600
    struct Case {
        const char* what;
        std::vector<std::uint32_t> micros;
        double millis;
    };
    const Case cases[] = {
        {"a fixed cost only does not grow", {500, 500, 500}, 500.0 / 8 / 1000},
        {"one microsecond per pixel", {2040, 32400, 32400}, 2073600.0 / 8 / 1000},
        {"fixed part plus per pixel", {1000 + 2040, 1000 + 32400, 1000 + 32400}, (1000 + 2073600.0) / 8 / 1000},
        {"the later frame is the costlier", {2040, 32400, 64800}, (64800 - 2040) / 30360.0 * 2073600 / 8 / 1000},
        {"stopped after the small probe", {5000}, 5000.0 * 2073600 / 2040 / 8 / 1000},
        {"nothing drawn", {}, 0.0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(VetFrameCost::projectMillis(probes, c.micros, 1920, 1080, 8), c.millis, c.millis * 1e-6 + 1e-9)
            << c.what;
    EXPECT_NEAR(VetFrameCost::projectMillis(probes, std::vector<std::uint32_t>{2040, 32400, 32400}, 1920, 1080, 1),
                2073.6, 1e-3);
}

TEST(VetFrameCostTest, AProbeCountsTheLeastOfItsDrawsSoThatADrawTheMachineSlowedIsNotThePrograms)
{
    // Limit 10 ms, as the small probe of a 1080p canvas has under load.
    struct Case {
        const char* what;
        std::vector<long long> draws;  // what each draw takes; -1 fails
        std::optional<long long> counted;
        std::size_t drawn;
    };
    const Case cases[] = {
        {"a cheap program: the lesser of two", {300, 200}, 200, 2},
        {"a first draw slowed past the limit", {20000, 200}, 200, 2},
        {"two draws slowed past the limit", {20000, 25000, 200}, 200, 3},
        {"a draw slowed within the limit", {9000, 300}, 300, 2},
        {"a slow program stays over the limit", {30000, 31000, 30500}, 30000, 3},
        {"far over the limit: drawn once", {90000, 200}, 90000, 1},
        {"a failed draw", {20000, -1, 200}, std::nullopt, 2},
    };
    for (const auto& c : cases) {
        std::size_t drawn = 0;
        const auto counted = VetFrameCost::leastOfDraws(10000, [&] { return c.draws.at(drawn++); });
        EXPECT_EQ(counted, c.counted) << c.what;
        EXPECT_EQ(drawn, c.drawn) << c.what;
    }
}

TEST(VetFrameCostTest, TheRefusalSaysWhatHappenedAndWhatToDo)
{
    EXPECT_EQ(VetFrameCost::overBudgetMessage(8123.4, 1920, 1080, 250ms),
              "The shader is too slow for the output: a 1920 × 1080 frame would take about 8120 ms, more than the "
              "250 ms a shader layer may take. Lower its loop counts or the input values that drive them, or "
              "simplify it.");
}

TEST(VetFrameCostTest, CostsAreStatedToTenMilliseconds)
{
    const struct {
        double millis;
        const char* stated;
    } cases[] = {
        {285.0, "about 290 ms"}, {284.9, "about 280 ms"}, {8123.4, "about 8120 ms"}, {3.0, "about 10 ms"},
        {0.0, "about 10 ms"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VetFrameCost::aboutMillis(c.millis), c.stated) << c.millis;
}

TEST(VetFrameCostTest, ParallelismFollowsTheRenderersThreadSetting)
{
    const char* saved = std::getenv("LP_NUM_THREADS");
    const std::string restore = saved ? saved : "";
    ::setenv("LP_NUM_THREADS", "3", 1);
    EXPECT_EQ(VetFrameCost::renderParallelism(), 3);
    ::setenv("LP_NUM_THREADS", "0", 1);  // drawn on the calling thread
    EXPECT_EQ(VetFrameCost::renderParallelism(), 1);
    ::unsetenv("LP_NUM_THREADS");
    EXPECT_GE(VetFrameCost::renderParallelism(), 1);
    EXPECT_LE(VetFrameCost::renderParallelism(), 8);
    if (saved)
        ::setenv("LP_NUM_THREADS", restore.c_str(), 1);
}

}  // namespace
}  // namespace kel::shaders
