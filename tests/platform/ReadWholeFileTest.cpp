/*
 * Checks the three outcomes of readRegularFile. A regular file comes back whole as a value. A
 * missing path is an ok result holding no value. A FIFO or a directory is an error naming the
 * path.
 */
#include "platform/ReadWholeFile.h"

#include "support/TempDir.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace kel {
namespace {

TEST(ReadRegularFileTest, ReadsRegularFilesAndNothingElse)
{
    test::TempDir dir;
    const std::string content(100000, 'x');  // more than one read
    std::ofstream(dir / "file", std::ios::binary) << content;
    const auto read = readRegularFile(dir / "file");
    ASSERT_TRUE(read.ok()) << read.error().message;
    ASSERT_TRUE(read.value().has_value());
    EXPECT_EQ(*read.value(), content);

    // Absence is not a failure: ok() holds and the optional is empty, so callers can tell a
    // missing file from an unreadable one.
    const auto missing = readRegularFile(dir / "missing");
    ASSERT_TRUE(missing.ok());
    EXPECT_FALSE(missing.value().has_value());

    // A FIFO without a writer would block a plain open for good.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "folder");
    // The FIFO and the directory must produce the identical message, the path followed by ": not a
    // regular file".
    for (const char* name : {"fifo", "folder"}) {
        const auto refused = readRegularFile(dir / name);
        ASSERT_FALSE(refused.ok()) << name;
        EXPECT_EQ(refused.error().message, (dir / name).string() + ": not a regular file");
    }
}

}  // namespace
}  // namespace kel
