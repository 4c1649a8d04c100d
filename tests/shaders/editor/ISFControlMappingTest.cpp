/*
 * Tests the helpers that connect ISF input values to editor controls. They format value text, map
 * values to and from slider positions over kSliderSteps steps, and build accessible names. They
 * also list option titles and find option indexes, replace one lane of an InputValue and round to
 * whole numbers.
 */
#include "shaders/editor/ISFControlMapping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kel::shaders {
namespace {

TEST(ISFControlMappingTest, ValueTextsKeepThreeDigitsAndAPoint)
{
    struct Case {
        double value;
        const char* text;
    };
    // At most three decimals with trailing zeros dropped, and no exponent for large values.
    // -0.0001 and -0.0 print "0", and 0.9996 rounds up to "1".
    const Case cases[] = {
        {0.5, "0.5"},   {1, "1"},          {0.123456, "0.123"}, {-0.0001, "0"},  {-0.0, "0"},
        {1234.5, "1234.5"}, {100, "100"},  {-2.25, "-2.25"},    {0.9996, "1"},   {1e7, "10000000"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(componentValueText(c.value), c.text) << c.value;
}

TEST(ISFControlMappingTest, SlidersCoverTheRangeInTenThousandSteps)
{
    struct Position {
        double value, min, max;
        int position;
    };
    // Position is the value's fraction of the range times 10000, clamped: 2 in -1..3 is 3/4, which
    // is 7500. An empty or inverted range or NaN gives 0, as does the full double range, whose max
    // − min overflows to infinity.
    const Position positions[] = {
        {2, -1, 3, 7500},  {-1, -1, 3, 0},  {3, -1, 3, 10000}, {-9, -1, 3, 0}, {9, -1, 3, 10000},
        {0.5, 0, 1, 5000}, {1, 1, 1, 0},    {1, 2, 1, 0},      {std::nan(""), 0, 1, 0},
        {0, -std::numeric_limits<double>::max(), std::numeric_limits<double>::max(), 0},
    };
    for (const Position& p : positions)
        EXPECT_EQ(sliderPosition(p.value, p.min, p.max), p.position) << p.value << " in " << p.min << ".." << p.max;

    // The inverse mapping: 5000 in -1..3 is -1 + 0.5 × 4 = 1.
    EXPECT_EQ(sliderValue(5000, -1, 3), 1.0);
    EXPECT_EQ(sliderValue(0, -1, 3), -1.0);
    // Exactly the bound at the end, where min + 1 × (max − min) would not be.
    EXPECT_EQ(sliderValue(10000, 0.1, 0.7), 0.7);
    EXPECT_EQ(sliderValue(10000, -1, 3), 3.0);
    // Every position reads back as itself.
    for (int p = 0; p <= kSliderSteps; p += 7)
        ASSERT_EQ(sliderPosition(sliderValue(p, 0.1, 0.7), 0.1, 0.7), p);
}

TEST(ISFControlMappingTest, NamesTitlesAndOptions)
{
    // When the label equals the title it is not repeated.
    EXPECT_EQ(sliderAccessibleName("Speed", "Speed"), "Speed");
    EXPECT_EQ(sliderAccessibleName("Tint", "Green"), "Tint Green");

    ISFDocument::Input choice;
    choice.kind = ISFDocument::Input::Kind::long_;
    choice.options = {0, 1, 2};
    choice.optionLabels = {"Low", "High"};
    // Options without a label show their number as text.
    EXPECT_EQ(optionTitles(choice), (std::vector<std::string>{"Low", "High", "2"}));
    choice.optionLabels = {"A", "B", "C", "D"};  // extra labels ignored
    EXPECT_EQ(optionTitles(choice), (std::vector<std::string>{"A", "B", "C"}));
    choice.options = {-4, 10, 7};
    // Indexes come from exact value matches; 5 and 9.5 match no option and give -1.
    EXPECT_EQ(optionIndex(choice, 7), 2);
    EXPECT_EQ(optionIndex(choice, -4), 0);
    EXPECT_EQ(optionIndex(choice, 5), -1);
    EXPECT_EQ(optionIndex(choice, 9.5), -1);

    // Lane 1 is replaced; lane 4 is past the four lanes, so the value comes back unchanged.
    EXPECT_EQ(withLane({1, 2, 3, 4}, 1, 9), (InputValue{1, 9, 3, 4}));
    EXPECT_EQ(withLane({1, 2, 3, 4}, 4, 9), (InputValue{1, 2, 3, 4}));
}

TEST(ISFControlMappingTest, WholeNumbersRoundHalvesAwayFromZero)
{
    // Halves round away from zero, NaN gives 0, and values beyond the int64 range clamp to its
    // limits.
    EXPECT_EQ(roundedInteger(2.5), 3);
    EXPECT_EQ(roundedInteger(-2.5), -3);
    EXPECT_EQ(roundedInteger(1233.6), 1234);
    EXPECT_EQ(roundedInteger(std::nan("")), 0);
    EXPECT_EQ(roundedInteger(1e30), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(roundedInteger(-1e30), std::numeric_limits<std::int64_t>::min());
}

}  // namespace
}  // namespace kel::shaders
