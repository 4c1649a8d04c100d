/*
 * Table tests for LibraryImportPlanner. plan places dropped files in library slots 1 to 255,
 * asking a callback whether each slot is occupied. numberedSlot reads a slot number from a
 * three-digit prefix on a file name, and conflictMessage gives the text shown for a conflict. The
 * cases show that numbered files take their own slots and unnumbered files fill a run starting at
 * the drop slot, and they fix which kind of conflict is reported and with what count.
 */
#include "library/LibraryImportPlanner.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace planner = kel::library::LibraryImportPlanner;
using kel::library::ImportConflict;
using planner::Placement;
using Kind = ImportConflict::Kind;

namespace {

// Prefixes each name with /drop/ so that expected placements can be written with short names,
// using the same prefix as placements.
std::vector<std::filesystem::path> files(std::initializer_list<const char*> names)
{
    std::vector<std::filesystem::path> paths;
    for (const char* name : names)
        paths.emplace_back(std::string("/drop/") + name);
    return paths;
}

std::vector<Placement> placements(std::initializer_list<std::pair<int, const char*>> pairs)
{
    std::vector<Placement> list;
    for (const auto& [slot, name] : pairs)
        list.push_back({slot, std::string("/drop/") + name});
    return list;
}

}  // namespace

TEST(LibraryImportPlannerTest, PlansTable)
{
    // Ten files for the case near the top of the slot range.
    std::vector<std::filesystem::path> ten;
    for (int i = 0; i < 10; ++i)
        ten.emplace_back("/drop/f" + std::to_string(i) + ".png");

    // Each case gives the files in drop order, the slot they were dropped on, the occupied slots,
    // and the expected placements and conflict; numbered files come first in the placements.
    struct Case {
        const char* what;
        std::vector<std::filesystem::path> urls;
        int dropSlot;
        std::set<int> occupied;
        std::vector<Placement> placements;
        std::optional<ImportConflict> conflict;
    };
    // Worked cases: from slot 250 only slots 250 to 255 exist, so six of the ten files are placed
    // and the conflict counts all 10 unnumbered files. With 006 n.png holding slot 6 and slot 7
    // occupied, a, b and c go to 5, 7 and 8. notEnoughSlots always counts the unnumbered files,
    // and conflictsWithExisting counts 0. Drop slots 0 and 256 place nothing and report no
    // conflict.
    const Case cases[] = {
        {"free run", files({"a.png", "b.png", "c.png"}), 10, {}, placements({{10, "a.png"}, {11, "b.png"}, {12, "c.png"}}),
         std::nullopt},
        {"occupied slot inside the run", files({"a.png", "b.png", "c.png"}), 10, {11},
         placements({{10, "a.png"}, {11, "b.png"}, {12, "c.png"}}), ImportConflict{Kind::notEnoughSlots, 3}},
        {"numbered slots first, run stops before a numbered slot", files({"005 x.png", "003 y.png", "z.png"}), 1, {},
         placements({{3, "003 y.png"}, {5, "005 x.png"}, {1, "z.png"}}), std::nullopt},
        {"numbered file over an occupied slot", files({"004 q.png", "r.png"}), 20, {4},
         placements({{4, "004 q.png"}, {20, "r.png"}}), ImportConflict{Kind::conflictsWithExisting, 0}},
        {"the later of two files naming one slot wins", files({"007 first.png", "007 second.png"}), 1, {},
         placements({{7, "007 second.png"}}), std::nullopt},
        {"ten files near the end", ten, 250, {},
         {{250, ten[0]}, {251, ten[1]}, {252, ten[2]}, {253, ten[3]}, {254, ten[4]}, {255, ten[5]}},
         ImportConflict{Kind::notEnoughSlots, 10}},
        {"only numbered files on an occupied drop slot", files({"001 a.png", "002 b.png"}), 9, {9},
         placements({{1, "001 a.png"}, {2, "002 b.png"}}), std::nullopt},
        {"drop slot 0", files({"a.png"}), 0, {}, {}, std::nullopt},
        {"drop slot 256", files({"a.png"}), 256, {}, {}, std::nullopt},
        {"no files", {}, 1, {}, {}, std::nullopt},
        {"unnumbered files on an occupied slot", files({"a.png", "b.png"}), 30, {30},
         placements({{30, "a.png"}, {31, "b.png"}}), ImportConflict{Kind::notEnoughSlots, 2}},
        {"four digits are no number", files({"0420.png"}), 8, {}, placements({{8, "0420.png"}}), std::nullopt},
        {"numbered drop slot leaves no free run", files({"005 a.png", "b.png"}), 5, {},
         placements({{5, "005 a.png"}, {6, "b.png"}}), ImportConflict{Kind::notEnoughSlots, 1}},
        {"fallback skips numbered slots but takes occupied ones", files({"a.png", "006 n.png", "b.png", "c.png"}), 5,
         {7}, placements({{6, "006 n.png"}, {5, "a.png"}, {7, "b.png"}, {8, "c.png"}}),
         ImportConflict{Kind::notEnoughSlots, 3}},
        {"an existing conflict wins over a lack of room", files({"003 a.png", "b.png", "c.png"}), 40, {3, 41},
         placements({{3, "003 a.png"}, {40, "b.png"}, {41, "c.png"}}), ImportConflict{Kind::conflictsWithExisting, 0}},
    };
    // The callback records every slot plan asks about and answers from the case's occupied set.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int> asked;
        const auto result = planner::plan(c.urls, c.dropSlot, [&](int slot) {
            asked.push_back(slot);
            return c.occupied.contains(slot);
        });
        EXPECT_EQ(result.placements, c.placements);
        EXPECT_EQ(result.conflict, c.conflict);
        // plan must never ask about a slot outside 1 to 255, not even for drop slot 0 or 256 or a
        // run that would go past 255.
        for (int slot : asked)
            EXPECT_TRUE(slot >= 1 && slot <= 255) << slot;
    }
}

TEST(LibraryImportPlannerTest, NumberedSlotTable)
{
    struct Case {
        const char* name;
        std::optional<int> slot;
    };
    // A slot needs exactly three leading digits giving 001 to 255, followed by the end of the name
    // or a non-digit. Two or four digits, 000, 256, a leading space, an empty name and leading
    // characters that are not ASCII digits all give none.
    const Case cases[] = {
        {"007.png", 7},         {"042 intro.mov", 42}, {"255-end.png", 255},       {"001", 1},
        {"000.png", {}},        {"256.png", {}},       {"42.png", {}},             {"1234.png", {}},
        {"0420.png", {}},       {"clip.png", {}},      {"\u0660\u0660\u0667.png", {}}, {"\uff10\uff10\uff17.png", {}},
        {" 007.png", {}},       {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(planner::numberedSlot(std::filesystem::path("/some/folder") / c.name), c.slot);
    }
    // Only the last component counts.
    EXPECT_EQ(planner::numberedSlot("/007/clip.png"), std::nullopt);
    // A file named 012.png gives 12 whatever folder it is in.
    EXPECT_EQ(planner::numberedSlot("/clips/012.png"), 12);
}

TEST(LibraryImportPlannerTest, ConflictMessagesWordForWord)
{
    // No conflict means no message.
    EXPECT_EQ(planner::conflictMessage(std::nullopt), std::nullopt);
    EXPECT_EQ(planner::conflictMessage(ImportConflict{Kind::conflictsWithExisting, 0}),
              "One or more of the files provided conflict with existing library items. Do you want to continue and "
              "overwrite these items, or abandon this import?");
    // The notEnoughSlots text includes the conflict's count.
    EXPECT_EQ(planner::conflictMessage(ImportConflict{Kind::notEnoughSlots, 5}),
              "There are not enough free library slots where you have selected to insert 5 items. Do you want to "
              "continue and overwrite existing library items, or abandon this import?");
}
