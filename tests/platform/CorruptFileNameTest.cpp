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
    EXPECT_EQ(kel::corruptCopyPath(file, now), dir / "library.json.corrupt-20260304T050607Z-2");
    std::ofstream(dir / "library.json.corrupt-20260304T050607Z-2") << "taken";
    EXPECT_EQ(kel::corruptCopyPath(file, now), dir / "library.json.corrupt-20260304T050607Z-3");
}
