// Where the Library goes beside the Output at launch, on screens of several
// shapes. The frames are a window manager's (borders and a title bar) around
// the Output with its menu bar and the 1200 × 820 Library; the narrowest
// Library is 600 × 400 inside such a frame.
#include "app/LaunchLayout.h"

#include <gtest/gtest.h>

namespace kel::app {
namespace {

const QSize kLibrary(1202, 842);
const QSize kNarrowest(602, 422);

TEST(LaunchLayoutTest, TheLibraryGoesBesideTheOutputOrCoversItAsLittleAsItCan)
{
    struct Case {
        const char* screen;
        QRect available;
        QRect expected;
        bool overlaps;
    };
    const Case cases[] = {
        // Right of the Output, narrowed to the room there.
        {"1920x1080", {0, 0, 1920, 1080}, {962, 0, 958, 842}, false},
        {"1920x1080 under a panel", {0, 30, 1920, 1050}, {962, 30, 958, 842}, false},
        {"second monitor", {1920, 0, 2560, 1440}, {2882, 0, 1202, 842}, false},
        // Below it, as wide as the screen allows.
        {"portrait 1080x1920", {0, 0, 1080, 1920}, {0, 592, 1080, 842}, false},
        // No room for five columns on either side: at its narrowest, on the
        // side where it covers less of the Output.
        {"1280x800", {0, 0, 1280, 800}, {678, 0, 602, 800}, true},
        {"800x600", {0, 0, 800, 600}, {0, 178, 800, 422}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screen);
        const QRect output(c.available.topLeft(), QSize(962, 592));
        const QRect library = launchLibraryFrame(c.available, output, kLibrary, kNarrowest);
        EXPECT_EQ(library, c.expected);
        EXPECT_TRUE(c.available.contains(library));
        EXPECT_EQ(library.intersects(output), c.overlaps);
    }
}

// A window that opens where the window manager put it, made to fit: the
// Library at its default size on a 1280 × 800 screen loses its overhang, and
// one placed partly off a screen moves back the least it takes.
TEST(LaunchLayoutTest, AFrameIsMadeToFitItsScreen)
{
    struct Case {
        const char* name;
        QRect available;
        QRect frame;
        QRect expected;
    };
    const Case cases[] = {
        {"fits already", {0, 0, 1920, 1080}, {100, 50, 1202, 842}, {100, 50, 1202, 842}},
        {"too tall for 1280x800", {0, 0, 1280, 800}, {39, 0, 1202, 842}, {39, 0, 1202, 800}},
        {"too tall and too wide", {0, 0, 800, 600}, {10, 10, 1202, 842}, {0, 0, 800, 600}},
        {"off the bottom right", {0, 0, 1280, 800}, {500, 300, 1000, 600}, {280, 200, 1000, 600}},
        {"off the top left, under a panel", {0, 30, 1280, 770}, {-20, 0, 600, 400}, {0, 30, 600, 400}},
        {"second monitor", {1920, 0, 1280, 800}, {2010, 100, 1202, 842}, {1998, 0, 1202, 800}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(frameWithin(c.available, c.frame), c.expected);
    }
}

}  // namespace
}  // namespace kel::app
