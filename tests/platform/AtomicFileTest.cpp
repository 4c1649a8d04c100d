#include "platform/AtomicFile.h"

#include "support/FileText.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using kel::test::fileNamesIn;
using kel::test::readFileText;
using kel::test::writeFileText;

TEST(AtomicFileTest, ReplacesContentAndLeavesNoTemporaryFile)
{
    kel::test::TempDir dir;
    const auto file = dir / "state.json";
    ASSERT_TRUE(kel::writeFileAtomically(file, "first, and longer").ok());
    ASSERT_TRUE(kel::writeFileAtomically(file, std::string("sec\0nd", 6)).ok());
    EXPECT_EQ(readFileText(file), std::string("sec\0nd", 6));
    EXPECT_EQ(fileNamesIn(dir.path()), std::vector<std::string>{"state.json"});
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(AtomicFileTest, ReplacesASymlinkInsteadOfFollowingIt)
{
    kel::test::TempDir dir;
    const auto target = dir / "elsewhere.txt";
    std::ofstream(target) << "must stay";
    fs::create_symlink(target, dir / "link.txt");
    ASSERT_TRUE(kel::writeFileAtomically(dir / "link.txt", "new").ok());
    EXPECT_FALSE(fs::is_symlink(dir / "link.txt"));
    EXPECT_EQ(readFileText(dir / "link.txt"), "new");
    EXPECT_EQ(readFileText(target), "must stay");
}

TEST(AtomicFileTest, FailureNamesThePathAndRemovesTheTemporaryFile)
{
    kel::test::TempDir dir;
    // A folder in place of the file: the rename fails after the temporary file was written.
    fs::create_directory(dir / "taken");
    std::ofstream(dir / "taken" / "inside") << "x";
    const auto failed = kel::writeFileAtomically(dir / "taken", "data");
    ASSERT_FALSE(failed.ok());
    EXPECT_NE(failed.error().message.find((dir / "taken").string() + ": "), std::string::npos)
        << failed.error().message;
    EXPECT_EQ(fileNamesIn(dir.path()), std::vector<std::string>{"taken"});

    const auto missingFolder = kel::writeFileAtomically(dir / "absent" / "file", "data");
    ASSERT_FALSE(missingFolder.ok());
    EXPECT_EQ(missingFolder.error().message, (dir / "absent" / "file").string() + ": No such file or directory");
}
