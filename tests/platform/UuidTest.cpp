/*
 * Checks that makeUuidText gives upper-case RFC 4122 version-4 text, with version digit 4 and
 * variant 8 to B, and differs between two calls.
 */
#include "platform/Uuid.h"

#include <gtest/gtest.h>

#include <regex>

TEST(UuidTest, UpperCaseVersionFourAndDifferentEachTime)
{
    const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    const std::string first = kel::makeUuidText();
    const std::string second = kel::makeUuidText();
    EXPECT_TRUE(std::regex_match(first, form)) << first;
    EXPECT_TRUE(std::regex_match(second, form)) << second;
    EXPECT_NE(first, second);
}
