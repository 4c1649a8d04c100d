/*
 * Checks the rows the source picker shows for NDI and OMT. It covers sorting, the key and text of
 * each row, and the extra "(Unavailable)" row that appears only for a non-empty choice discovery
 * does not list. Each behaviour is a table of cases run through one loop, with the case name
 * printed on failure.
 */
#include "streams/config/PickerRow.h"

#include <gtest/gtest.h>

namespace kel::streams {
namespace {

// Keeps only the shown text, so the NDI cases can compare visible labels.
std::vector<std::string> texts(const std::vector<PickerRow>& rows)
{
    std::vector<std::string> out;
    for (const auto& row : rows)
        out.push_back(row.text);
    return out;
}

struct NdiCase {
    const char* what;
    std::vector<NDISourceDescriptor> listed;
    std::optional<std::string> selected;
    std::vector<std::string> expected;
};

TEST(PickerRowTest, NdiRowsListTheSourcesAndMarkOnlyAnUnlistedChoice)
{
    const std::vector<NDISourceDescriptor> bA{{"b", std::nullopt}, {"A", "10.0.0.1:5961"}};
    // For example, b and A sort as A, b regardless of case. Listing A twice yields one row. A
    // chosen empty name adds no row. Markup in a name is kept as literal text.
    const NdiCase cases[] = {
        {"nothing chosen, sorted case-insensitively", bA, std::nullopt, {"A", "b"}},
        {"chosen and not listed", bA, "Cam", {"A", "b", "Cam (Unavailable)"}},
        {"chosen and listed", bA, "A", {"A", "b"}},
        {"chosen empty name", bA, "", {"A", "b"}},
        {"runtime missing, nothing listed", {}, "X", {"X (Unavailable)"}},
        {"markup stays text", {{"<b>Cam & 1</b>", std::nullopt}}, std::nullopt, {"<b>Cam & 1</b>"}},
        {"listed twice", {{"A", std::nullopt}, {"A", "u"}}, "A", {"A"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(texts(ndiPickerRows(c.listed, c.selected)), c.expected) << c.what;
}

// NDI rows key on the bare name, and the suffix appears only in the text, so choosing the
// unavailable row selects Cam.
TEST(PickerRowTest, NdiRowKeysAreTheBareNames)
{
    const auto rows = ndiPickerRows({{"A", std::nullopt}}, std::string("Cam"));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (PickerRow{"A", "A"}));
    EXPECT_EQ(rows[1], (PickerRow{"Cam", "Cam (Unavailable)"}));
}

// OMT rows key on the address and show the listed name. An unlisted choice shows the name in
// parentheses, or the whole bare address, plus the suffix. That row comes first here, unlike the
// NDI row, which is sorted last.
TEST(PickerRowTest, OmtRowsShowTheNameAndKeepTheAddressAsKey)
{
    const std::vector<OMTSourceDescriptor> listed{{"10.0.0.5:6400 (Stage)", "Stage"}};
    struct Case {
        const char* what;
        std::optional<std::string> selected;
        std::vector<PickerRow> expected;
    } cases[] = {
        {"nothing chosen", std::nullopt, {{"10.0.0.5:6400 (Stage)", "Stage"}}},
        {"listed choice", "10.0.0.5:6400 (Stage)", {{"10.0.0.5:6400 (Stage)", "Stage"}}},
        {"unlisted with a name",
         "host (Cam)",
         {{"host (Cam)", "Cam (Unavailable)"}, {"10.0.0.5:6400 (Stage)", "Stage"}}},
        {"unlisted bare address",
         "10.0.0.9:6400",
         {{"10.0.0.9:6400", "10.0.0.9:6400 (Unavailable)"}, {"10.0.0.5:6400 (Stage)", "Stage"}}},
        {"empty address", "", {{"10.0.0.5:6400 (Stage)", "Stage"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(omtPickerRows(listed, c.selected), c.expected) << c.what;
}

}  // namespace
}  // namespace kel::streams
