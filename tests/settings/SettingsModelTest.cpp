/*
 * Checks the model under the settings rows, without widgets. It covers preset detection from a
 * size, each named preset's own size, clamping to a NumericRange, the external display summary
 * text, and the two kinds of Binding. The binding tests run over a memory store, so each stored
 * value can be read back through the preference, the binding and the store.
 */
#include "preferences/AppPreferences.h"
#include "platform/MemoryUserDefaults.h"
#include "settings/Binding.h"
#include "settings/CanvasPreset.h"
#include "settings/ExternalDisplaySummary.h"
#include "settings/NumericRange.h"

#include <gtest/gtest.h>

#include <limits>

namespace kel::settings {
namespace {

TEST(CanvasPresetTest, DetectsOnlyExactSizes)
{
    struct Case {
        std::int64_t width, height;
        CanvasPreset expected;
    };
    // Detection is exact: 1920 × 1081, one pixel off, is custom, and so are swapped sides.
    const Case cases[] = {
        {1920, 1080, CanvasPreset::hd1080}, {3840, 2160, CanvasPreset::uhd4k}, {4096, 2160, CanvasPreset::dci4k},
        {4096, 1080, CanvasPreset::custom}, {1080, 1920, CanvasPreset::custom}, {2048, 1080, CanvasPreset::custom},
        {1920, 1081, CanvasPreset::custom},
    };
    for (const Case& c : cases)
        EXPECT_EQ(detectCanvasPreset(c.width, c.height), c.expected) << c.width << " x " << c.height;
}

TEST(CanvasPresetTest, EveryNamedPresetIsDetectedFromItsOwnSize)
{
    // Round trip: each named preset's size must detect back to that preset. custom has no size.
    for (CanvasPreset preset : kCanvasPresets) {
        const auto size = canvasPresetSize(preset);
        if (preset == CanvasPreset::custom) {
            EXPECT_FALSE(size.has_value());
            continue;
        }
        ASSERT_TRUE(size.has_value());
        EXPECT_EQ(detectCanvasPreset(size->width, size->height), preset) << canvasPresetTitle(preset);
    }
}

TEST(NumericRangeTest, ClampsToTheNearestBound)
{
    // The int64 extremes also clamp to 1 and 999.
    constexpr NumericRange range{1, 999};
    struct Case {
        std::int64_t value, expected;
    };
    const Case cases[] = {
        {0, 1}, {5000, 999}, {42, 42}, {-7, 1}, {1, 1}, {999, 999},
        {std::numeric_limits<std::int64_t>::min(), 1}, {std::numeric_limits<std::int64_t>::max(), 999},
    };
    for (const Case& c : cases)
        EXPECT_EQ(clampToRange(c.value, range), c.expected) << c.value;
}

TEST(ExternalDisplaySummaryTest, NamesTheSelectedDisplayOrAsksForOne)
{
    // The summary joins width and height with "×".
    EXPECT_EQ(externalDisplaySummaryFor(rendering::ExternalDisplayDescriptor{7, "Studio", 3840, 2160}),
              "Studio currently reports 3840 \u00D7 2160.");
    // With no display selected, the text asks for one.
    EXPECT_EQ(externalDisplaySummaryFor(std::nullopt),
              "Select an external display to match its current native pixel resolution.");
}

TEST(BindingTest, IntegerBindingSaturatesAndTheStoreClamps)
{
    MemoryUserDefaults defaults;
    preferences::AppPreferences preferences(defaults);
    // An int64 binding over the width preference.
    const Binding<std::int64_t> width = bindInteger(preferences.canvasWidth);

    struct Case {
        std::int64_t assigned, stored;
    };
    // Values beyond the int range still end at the store's bounds, 16 and 8192, rather than at a
    // wrapped value. 10 rises to 16, and 1280 is kept.
    const Case cases[] = {
        {99'999'999'999, 8192}, {-99'999'999'999, 16}, {10, 16}, {1280, 1280},
        {std::numeric_limits<std::int64_t>::max(), 8192},
    };
    for (const Case& c : cases) {
        width.set(c.assigned);
        EXPECT_EQ(preferences.canvasWidth.get(), c.stored) << c.assigned;
        EXPECT_EQ(width.get(), c.stored);
        // The memory store holds the same clamped value.
        EXPECT_EQ(defaults.values().at("canvasWidth"), DefaultsValue(c.stored));
    }
}

TEST(BindingTest, ObservableBindingReportsOnlyChanges)
{
    Observable<bool> state(false);
    int reported = 0;
    // reported counts the callback's calls.
    const Binding<bool> binding = bind(state, std::function<void(const bool&)>([&](const bool&) { ++reported; }));
    std::vector<bool> seen;
    Subscription subscription = binding.subscribeChanges([&](const bool& value) { seen.push_back(value); });

    // false equals the initial value, so nothing is reported. The first true reports once and the
    // repeated true reports nothing.
    binding.set(false);
    binding.set(true);
    binding.set(true);
    EXPECT_EQ(reported, 1);
    EXPECT_EQ(seen, std::vector<bool>{true});
    EXPECT_TRUE(binding.get());
}

}  // namespace
}  // namespace kel::settings
