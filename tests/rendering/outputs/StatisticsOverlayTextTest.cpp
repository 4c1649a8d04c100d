/*
 * Checks that formatStatisticsOverlay writes decimals with a point even when the process locale
 * uses a comma. GermanLocale compiles a de_DE.UTF-8 locale into a temporary folder, points LOCPATH
 * at it and switches every locale category. The test then proves the comma is really in effect
 * before it compares the formatted snapshots.
 */
#include "rendering/StatisticsOverlayText.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <limits>

namespace kel::rendering {
namespace {

// Restores the C locale whatever the test did.
struct GermanLocale {
    test::TempDir folder;
    bool active = false;

    GermanLocale()
    {
        // localedef writes the compiled locale into the temporary folder, so nothing is installed
        // system-wide; its output is discarded.
        const std::string command = "localedef -i de_DE -f UTF-8 '" + (folder / "de_DE.UTF-8").string() +
                                    "' >/dev/null 2>&1";
        // On failure active stays false, and the test's first assertion reports it.
        if (std::system(command.c_str()) != 0)
            return;
        ::setenv("LOCPATH", folder.path().c_str(), 1);
        active = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    }
    ~GermanLocale()
    {
        std::setlocale(LC_ALL, "C");
        ::unsetenv("LOCPATH");
    }
};

TEST(StatisticsOverlayText, WritesPointDecimalsUnderAGermanLocale)
{
    GermanLocale german;
    ASSERT_TRUE(german.active) << "localedef could not make de_DE.UTF-8";
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 30.0);
    ASSERT_STREQ(probe, "30,0") << "the locale must be in effect, or this test proves nothing";

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        RenderPerformanceSnapshot snapshot;
        const char* text;
    };
    // The expected texts show one decimal for FPS and times and two for scale. For example 29.97
    // becomes 30.0, 12.25 becomes 12.2 and 6.05 becomes 6.0, while NaN and the infinities are
    // written as they are.
    const Case cases[] = {
        {{29.97, 3.46, 1.2, RenderScaleTier::medium}, "FPS 30.0 | Compose 3.5ms | Present 1.2ms | Scale 0.75"},
        {{30, 0, 0, RenderScaleTier::full}, "FPS 30.0 | Compose 0.0ms | Present 0.0ms | Scale 1.00"},
        {{0.04, 12.25, 6.05, RenderScaleTier::low}, "FPS 0.0 | Compose 12.2ms | Present 6.0ms | Scale 0.50"},
        {{nan, inf, -inf, RenderScaleTier::full}, "FPS nan | Compose infms | Present -infms | Scale 1.00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatStatisticsOverlay(c.snapshot), c.text);
}

}  // namespace
}  // namespace kel::rendering
