/*
 * Tests the names given to a damaged file set aside. The name is the file name, a tag, a UTC stamp
 * in the form yyyymmddThhmmssZ, and a number from 2 upward when the plain name is taken. moveAside
 * renames the entry itself to the first free such name, and reports when there is nothing to move.
 */
#include "platform/CorruptFileName.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace std::chrono;

TEST(CorruptFileNameTest, UtcStampThenTheFirstFreeNumber)
{
    kel::test::TempDir dir;
    const auto file = dir / "library.json";
    const auto now = sys_days{year{2026} / March / 4} + 5h + 6min + 7s;

    const auto first = kel::corruptCopyPath(file, now);
    EXPECT_EQ(first, dir / "library.json.corrupt-20260304T050607Z");
    std::ofstream(first) << "taken";
    // Numbering starts at -2, because the unnumbered name counts as the first.
    EXPECT_EQ(kel::corruptCopyPath(file, now), dir / "library.json.corrupt-20260304T050607Z-2");
    std::ofstream(dir / "library.json.corrupt-20260304T050607Z-2") << "taken";
    EXPECT_EQ(kel::corruptCopyPath(file, now), dir / "library.json.corrupt-20260304T050607Z-3");
}

// The entry itself moves (a link stays a link), never onto a name that is
// taken, and nothing there is nothing to move.
TEST(CorruptFileNameTest, MoveAsideRenamesTheEntryToAFreeName)
{
    kel::test::TempDir dir;
    const auto file = dir / "state.json";
    const auto now = sys_days{year{2026} / March / 4} + 5h + 6min + 7s;
    // A link to a device makes sure moveAside renames the link and never reads through it.
    std::filesystem::create_symlink("/dev/zero", file);
    std::ofstream(dir / "state.json.unreadable-20260304T050607Z") << "taken";

    // Two layers: the outer result is success or an error, and the inner optional holds the new
    // path, or nothing when no entry was there.
    const auto moved = kel::moveAside(file, "unreadable", now);
    ASSERT_TRUE(moved);
    ASSERT_TRUE(moved.value());
    EXPECT_EQ(*moved.value(), dir / "state.json.unreadable-20260304T050607Z-2");
    EXPECT_TRUE(std::filesystem::is_symlink(*moved.value()));
    EXPECT_EQ(std::filesystem::read_symlink(*moved.value()), "/dev/zero");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(file)));

    // The file was already moved, so this call succeeds with an empty optional rather than an
    // error.
    const auto nothing = kel::moveAside(file, "unreadable", now);
    ASSERT_TRUE(nothing);
    EXPECT_FALSE(nothing.value());
}
