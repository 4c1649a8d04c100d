/*
 * Checks that SACNMode and DMXPersonality map to fixed raw strings and parse back, and that
 * parsing is exact: other case, a trailing space, the enumerator's own name and the empty string
 * all give nullopt.
 */
#include "remote/model/DMXPersonality.h"
#include "remote/model/SACNMode.h"

#include <gtest/gtest.h>

#include <optional>

namespace kel::remote {
namespace {

TEST(RemoteModelEnumsTest, SACNModeRawStrings)
{
    EXPECT_EQ(rawString(SACNMode::singleUniverse), "singleUniverse");
    EXPECT_EQ(rawString(SACNMode::multiUniverse), "multiUniverse");
    // Round trip for each listed mode.
    for (SACNMode mode : kSACNModes)
        EXPECT_EQ(sacnModeFromRawString(rawString(mode)), mode);
    for (const char* refused : {"MultiUniverse", "multiUniverse ", "multiuniverse", ""})
        EXPECT_EQ(sacnModeFromRawString(refused), std::nullopt) << '"' << refused << '"';
}

TEST(RemoteModelEnumsTest, DMXPersonalityRawStrings)
{
    EXPECT_EQ(rawString(DMXPersonality::standard8bit), "8standard");
    EXPECT_EQ(rawString(DMXPersonality::intensity16bit), "16intensity");
    EXPECT_EQ(rawString(DMXPersonality::extended16bit), "16extended");
    // Exactly three personalities are listed, and each round-trips.
    ASSERT_EQ(kDMXPersonalities.size(), 3u);
    for (DMXPersonality personality : kDMXPersonalities)
        EXPECT_EQ(dmxPersonalityFromRawString(rawString(personality)), personality);
    for (const char* refused : {"standard8bit", "16Extended", "8standard ", ""})
        EXPECT_EQ(dmxPersonalityFromRawString(refused), std::nullopt) << '"' << refused << '"';
}

}  // namespace
}  // namespace kel::remote
