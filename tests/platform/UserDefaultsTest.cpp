/*
 * Checks DefaultsValue and UserDefaults. The lenient readers integerReading and stringReading must
 * turn any stored DefaultsValue, or none, into a number or text. DefaultsValue must keep the
 * Boolean, integer, real and string kinds apart. MemoryUserDefaults must save once per effective
 * write, while nested Batch scopes defer saving to the end of the outermost one and save nothing
 * if nothing changed.
 */
#include "platform/MemoryUserDefaults.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using kel::DefaultsValue;
using kel::MemoryUserDefaults;
using kel::UserDefaults;

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

}  // namespace

TEST(UserDefaultsTest, IntegerReading)
{
    struct Case {
        std::optional<DefaultsValue> value;
        std::int64_t expected;
    };
    // Reals truncate toward zero, and reals or digit strings beyond int64 saturate to kMin or
    // kMax, while NaN reads 0. Strings may carry surrounding whitespace, a leading sign and a
    // fraction after a point. Exponents, a bare leading point, inner spaces and trailing text read
    // 0, as do data, arrays and dictionaries.
    const Case cases[] = {
        {std::nullopt, 0},
        {true, 1},
        {false, 0},
        {-42, -42},
        {kMin, kMin},
        {2.9, 2},
        {-2.9, -2},
        {1e300, kMax},
        {-1e300, kMin},
        {9223372036854775808.0, kMax},
        {std::nan(""), 0},
        {"  17 ", 17},
        {"\t-3.75\n", -3},
        {"+8", 8},
        {"12.", 12},
        {"007", 7},
        {"99999999999999999999", kMax},
        {"-99999999999999999999", kMin},
        {"-9223372036854775808", kMin},
        {"9223372036854775807", kMax},
        {"abc", 0},
        {"12abc", 0},
        {"1e3", 0},
        {".5", 0},
        {"1.2.3", 0},
        {"- 1", 0},
        {"", 0},
        {DefaultsValue::Data{1, 2}, 0},
        {DefaultsValue::Array{DefaultsValue(5)}, 0},
        {DefaultsValue::Dictionary{{"a", 1}}, 0},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(UserDefaults::integerReading(cases[i].value), cases[i].expected) << "case " << i;
}

TEST(UserDefaultsTest, StringReading)
{
    struct Case {
        std::optional<DefaultsValue> value;
        std::optional<std::string> expected;
    };
    // Numbers turn into text, with a whole real printed without a fraction (2.0 gives "2").
    // Booleans and containers give no string, not an empty one.
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {"fit", "fit"},
        {"", ""},
        {-7, "-7"},
        {1.5, "1.5"},
        {2.0, "2"},
        {true, std::nullopt},
        {DefaultsValue::Data{}, std::nullopt},
        {DefaultsValue::Array{}, std::nullopt},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(UserDefaults::stringReading(cases[i].value), cases[i].expected) << "case " << i;
}

TEST(UserDefaultsTest, ValueKindsStayDistinct)
{
    EXPECT_EQ(DefaultsValue("text").kind(), DefaultsValue::Kind::string);  // not a Boolean
    EXPECT_EQ(DefaultsValue(1).kind(), DefaultsValue::Kind::integer);
    // A uint32 maximum fits int64 unchanged, while a uint64 maximum saturates to kMax.
    EXPECT_EQ(DefaultsValue(std::uint32_t{4294967295u}).as<std::int64_t>(), 4294967295);
    EXPECT_EQ(DefaultsValue(std::numeric_limits<std::uint64_t>::max()).as<std::int64_t>(), kMax);
    // Values of different kinds compare unequal even when numerically the same.
    EXPECT_NE(DefaultsValue(1), DefaultsValue(true));
    EXPECT_NE(DefaultsValue(1), DefaultsValue(1.0));
}

TEST(UserDefaultsTest, EveryWriteSavesExceptInsideABatch)
{
    // Save count trace: set "a" saves (1), and removing an absent key saves nothing. The outer
    // batch holds four writes and saves once at its end (2). An idle batch saves nothing.
    MemoryUserDefaults defaults({{"kept", 1}});
    defaults.set("a", 1);
    defaults.remove("absent");  // nothing to remove, nothing to save
    EXPECT_EQ(defaults.saveCount(), 1);
    {
        UserDefaults::Batch outer(defaults);
        defaults.set("b", "x");
        {
            UserDefaults::Batch inner(defaults);
            defaults.set("c", 2.5);
            defaults.remove("kept");
        }
        EXPECT_EQ(defaults.saveCount(), 1);
    }
    EXPECT_EQ(defaults.saveCount(), 2);
    { UserDefaults::Batch idle(defaults); }
    EXPECT_EQ(defaults.saveCount(), 2);

    EXPECT_FALSE(defaults.contains("kept"));
    EXPECT_EQ(defaults.object("c"), DefaultsValue(2.5));
    ASSERT_EQ(defaults.writes().size(), 5u);
    EXPECT_EQ(defaults.writes()[3].key, "c");
    // A removal appears in writes() as an entry with no value.
    EXPECT_FALSE(defaults.writes()[4].value.has_value());  // the removal of "kept"
}
