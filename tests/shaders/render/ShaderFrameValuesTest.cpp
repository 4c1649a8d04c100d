/*
 * Checks the values handed to a shader each frame: the noise texture's size and leading bytes, the
 * uniform block built from time, frame count, resolution and a wall-clock instant, and how
 * declared inputs are packed into four-float slots by kind. The date fields follow the process's
 * local time zone, so the tests set TZ through a scoped guard and build instants with timegm,
 * which ignores TZ.
 */
#include "shaders/render/NoiseTexture.h"
#include "shaders/render/ShaderFrameValues.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <ctime>

namespace kel::shaders {
namespace {

TEST(NoiseTextureTest, StartsWithTheGeneratorsFirstPixels)
{
    const auto& bytes = noiseTextureBytes();
    ASSERT_EQ(bytes.size(), 262144u);
    const std::vector<std::uint8_t> first(bytes.begin(), bytes.begin() + 16);
    EXPECT_EQ(first, (std::vector<std::uint8_t>{201, 111, 177, 255, 162, 115, 48, 255, 241, 190, 122, 255, 40, 110,
                                                68, 255}));
}

// Sets TZ for the test's length.
class TimeZone {
public:
    // Keeps the previous TZ, if there is one, so the destructor can put it back or unset it; tzset
    // makes the C library reread the variable at once.
    explicit TimeZone(const char* zone)
    {
        if (const char* old = std::getenv("TZ"))
            m_old = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~TimeZone()
    {
        if (m_old)
            ::setenv("TZ", m_old->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> m_old;
};

// std::tm holds whole seconds only, so the fraction is added afterwards as a duration; timegm
// reads the parts as UTC whatever TZ says, so the instant is the same in every zone.
std::chrono::system_clock::time_point utc(int year, int month, int day, int hour, int minute, double second)
{
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    const auto whole = std::chrono::system_clock::from_time_t(::timegm(&parts));
    return whole + std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(second));
}

TEST(ShaderFrameValuesTest, TheUniformBlockCarriesTheFrameAsGiven)
{
    TimeZone zone("UTC");
    const auto block = makeUniformBlock(1.0 / 30.0, 1.0 / 30.0, 1, 640.5, 360, utc(2024, 3, 5, 13, 45, 30.25));
    EXPECT_FLOAT_EQ(block.time, 1.0f / 30.0f);
    EXPECT_FLOAT_EQ(block.timeDelta, 1.0f / 30.0f);
    EXPECT_EQ(block.frame, 1);
    EXPECT_EQ(block.pad0, 0);
    EXPECT_EQ(block.resolution[0], 640.5f);
    EXPECT_EQ(block.resolution[1], 360.0f);
    EXPECT_EQ(block.pad1[0], 0.0f);
    EXPECT_EQ(block.pad1[1], 0.0f);
    EXPECT_EQ(block.date[0], 2024.0f);
    EXPECT_EQ(block.date[1], 3.0f);
    EXPECT_EQ(block.date[2], 5.0f);
    // The last date field is seconds since local midnight: 13 h 45 min 30.25 s gives 46800 + 2700
    // + 30.25 = 49530.25.
    EXPECT_EQ(block.date[3], 49530.25f);

    TimeZone east("UTC-2");  // POSIX sign: two hours ahead of UTC
    // 23:00 UTC is 01:00 on the 6th two hours east, so the day field follows local time; the
    // second guard is destroyed first and restores UTC, then the first restores the original zone.
    EXPECT_EQ(makeUniformBlock(0, 0, 0, 1, 1, utc(2024, 3, 5, 23, 0, 0)).date[2], 6.0f);
}

TEST(ShaderFrameValuesTest, InputsArePackedByKind)
{
    using Kind = ISFDocument::Input::Kind;
    auto input = [](std::string name, Kind kind, InputValue fallback) {
        ISFDocument::Input i;
        i.name = std::move(name);
        i.kind = kind;
        i.defaultValue = fallback;
        return i;
    };
    const std::vector<ISFDocument::Input> inputs{
        input("level", Kind::float_, {0.25, 0, 0, 0}),     input("style", Kind::long_, {-7, 0, 0, 0}),
        input("tint", Kind::color, {1, 0.5, 0.25, 1}),     input("flash", Kind::event, {0, 0, 0, 0}),
        input("calm", Kind::event, {0, 0, 0, 0}),          input("count", Kind::long_, {0, 0, 0, 0}),
    };
    const std::map<std::string, InputValue> values{{"level", {0.75, 9, 9, 9}}, {"count", {3, 0, 0, 0}}};
    const std::map<std::string, std::int64_t> events{{"flash", 2}, {"calm", 0}};
    const auto packed = packInputValues(inputs, values, events);
    ASSERT_EQ(packed.size(), 6u);
    // A value given in the map replaces the default in all four components, even the extra ones of
    // a float input.
    EXPECT_EQ(packed[0], (std::array<float, 4>{0.75f, 9, 9, 9}));
    // Longs are bit patterns: −7 is a NaN and 3 a denormal, both intact.
    EXPECT_TRUE(std::isnan(packed[1][0]));
    EXPECT_EQ(std::bit_cast<std::int32_t>(packed[1][0]), -7);
    EXPECT_EQ(std::bit_cast<std::int32_t>(packed[5][0]), 3);
    EXPECT_EQ(packed[2], (std::array<float, 4>{1, 0.5f, 0.25f, 1}));
    // An event with a nonzero count packs as 1 and one with count 0 as all zeros, whatever the
    // size of the count.
    EXPECT_EQ(packed[3], (std::array<float, 4>{1, 0, 0, 0}));
    EXPECT_EQ(packed[4], (std::array<float, 4>{0, 0, 0, 0}));

    // With no inputs the result still holds one zero slot rather than being empty.
    EXPECT_EQ(packInputValues({}, {}, {}), (std::vector<std::array<float, 4>>{{0, 0, 0, 0}}));
}

}  // namespace
}  // namespace kel::shaders
