#include "platform/AtomicFile.h"

#include "support/FileSizeLimit.h"
#include "support/FileText.h"
#include "support/StoreLinks.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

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
}

namespace {

// The process's umask while it lives; the one before afterwards.
class UmaskScope {
public:
    explicit UmaskScope(mode_t mask)
        : m_before(::umask(mask))
    {
    }
    ~UmaskScope() { ::umask(m_before); }

private:
    mode_t m_before;
};

struct stat statOf(const fs::path& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info;
}

}  // namespace

// A save keeps the permission bits of the file it replaces, whatever the
// umask; a file made anew gets what the umask leaves. The same through a
// store's link, where the file the link leads to is the one replaced.
TEST(AtomicFileTest, ASaveKeepsTheFilesModeAndANewFileFollowsTheUmask)
{
    struct Case {
        const char* name;
        std::optional<mode_t> existing;
        mode_t umask;
        mode_t expected;
    };
    const Case cases[] = {
        {"0664 kept under umask 077", 0664, 077, 0664},
        {"0600 kept under umask 022", 0600, 022, 0600},
        {"0640 kept under umask 000", 0640, 000, 0640},
        {"new file under umask 022", std::nullopt, 022, 0644},
        {"new file under umask 077", std::nullopt, 077, 0600},
    };
    for (const Case& c : cases) {
        for (const bool throughLink : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (throughLink ? ", through a link" : ""));
            kel::test::TempDir dir;
            fs::create_directory(dir / "drive");
            const auto target = dir / "drive" / "store.json";
            const auto file = throughLink ? dir / "store.json" : target;
            if (throughLink)
                fs::create_symlink(target, file);
            if (c.existing) {
                writeFileText(target, "old");
                ASSERT_EQ(::chmod(target.c_str(), *c.existing), 0);
            }
            const UmaskScope umask(c.umask);
            const auto written =
                throughLink ? kel::writeFileThroughLinks(file, "new") : kel::writeFileAtomically(file, "new");
            ASSERT_TRUE(written.ok()) << written.error().message;
            EXPECT_EQ(readFileText(target), "new");
            EXPECT_EQ(statOf(target).st_mode & 07777, c.expected);
            EXPECT_EQ(fileNamesIn(dir / "drive"), std::vector<std::string>{"store.json"});
        }
    }
}

// The group goes with the bits, where the user may give it: root any
// group, anyone else one of their own.
TEST(AtomicFileTest, ASaveKeepsTheFilesGroupWhereItCan)
{
    std::optional<gid_t> other;
    if (::geteuid() == 0) {
        other = ::getegid() + 4242;
    } else {
        std::vector<gid_t> groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
        const int listed = ::getgroups(static_cast<int>(groups.size()), groups.data());
        groups.resize(static_cast<std::size_t>(std::max(listed, 0)));
        for (const gid_t group : groups)
            if (group != ::getegid())
                other = group;
    }
    if (!other)
        GTEST_SKIP() << "the user belongs to no group but their own";
    kel::test::TempDir dir;
    const auto file = dir / "store.json";
    writeFileText(file, "old");
    ASSERT_EQ(::chown(file.c_str(), static_cast<uid_t>(-1), *other), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    fs::create_symlink(file, dir / "link.json");

    ASSERT_TRUE(kel::writeFileThroughLinks(dir / "link.json", "new").ok());
    EXPECT_EQ(statOf(file).st_gid, *other);
    EXPECT_EQ(statOf(file).st_mode & 07777, 0640u);
}

// A copy of a file (a damaged store's, kept aside) grants no more than the
// file itself, whatever the umask would give a new file.
TEST(AtomicFileTest, ACopyTakesTheModeOfWhatItCopies)
{
    kel::test::TempDir dir;
    writeFileText(dir / "store.json", "damaged");
    ASSERT_EQ(::chmod((dir / "store.json").c_str(), 0600), 0);
    fs::create_symlink(dir / "store.json", dir / "link.json");
    const UmaskScope umask(022);
    ASSERT_TRUE(kel::writeCopyAtomically(dir / "copy.json", "damaged", dir / "link.json").ok());
    EXPECT_EQ(readFileText(dir / "copy.json"), "damaged");
    EXPECT_EQ(statOf(dir / "copy.json").st_mode & 07777, 0600u);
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

// Through a link the file it leads to is replaced by a rename in its own
// folder (a hard link made beforehand keeps the old bytes), and every link
// stays as it was. A link to anything but a file is refused, nothing touched.
TEST(AtomicFileTest, WritesThroughLinksAndRefusesWhatIsNoFile)
{
    for (const auto& link : kel::test::storeLinks()) {
        SCOPED_TRACE(link.name);
        kel::test::TempDir dir;
        fs::create_directory(dir / "data");
        const auto file = dir / "data" / "store.json";
        const auto target = link.make(file, "old");
        const auto linkText = fs::read_symlink(file);
        if (target && fs::exists(*target))
            fs::create_hard_link(*target, dir / "old-bytes");
        const std::string before = target ? "" : kel::test::describeEntry(fs::canonical(file));

        const auto written = kel::writeFileThroughLinks(file, "new");

        EXPECT_EQ(fs::read_symlink(file), linkText);
        if (target) {
            ASSERT_TRUE(written.ok()) << written.error().message;
            EXPECT_EQ(readFileText(*target), "new");
            EXPECT_EQ(fileNamesIn(target->parent_path()), std::vector<std::string>{"store.json"});
            if (fs::exists(dir / "old-bytes")) {
                EXPECT_EQ(readFileText(dir / "old-bytes"), "old");
            }
        } else {
            ASSERT_FALSE(written.ok());
            const std::string message = written.error().message;
            EXPECT_EQ(message.rfind(file.string() + " is a link to ", 0), 0u) << message;
            EXPECT_TRUE(message.ends_with("; nothing is saved there")) << message;
            EXPECT_EQ(kel::test::describeEntry(fs::canonical(file)), before);
        }
        EXPECT_EQ(fileNamesIn(dir / "data").size(), fs::exists(dir / "data" / "hop") ? 2u : 1u);
    }
}

// A link whose target's folder is not there (its drive not mounted) fails
// like a missing folder, naming the link; it works once the folder is there.
TEST(AtomicFileTest, ALinkIntoAMissingFolderFailsUntilTheFolderIsThere)
{
    kel::test::TempDir dir;
    const auto target = dir / "drive" / "store.json";
    fs::create_symlink(target, dir / "store.json");

    const auto failed = kel::writeFileThroughLinks(dir / "store.json", "data");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message,
              (dir / "store.json").string() + " is a link to " + target.string() + ": No such file or directory");
    EXPECT_TRUE(fs::is_symlink(dir / "store.json"));

    fs::create_directory(dir / "drive");
    ASSERT_TRUE(kel::writeFileThroughLinks(dir / "store.json", "data").ok());
    EXPECT_TRUE(fs::is_symlink(dir / "store.json"));
    EXPECT_EQ(readFileText(target), "data");
}

TEST(AtomicFileTest, ALoopOfLinksIsAnError)
{
    kel::test::TempDir dir;
    fs::create_symlink("b", dir / "a");
    fs::create_symlink("a", dir / "b");
    const auto failed = kel::writeFileThroughLinks(dir / "a", "data");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message, (dir / "a").string() + ": Too many levels of symbolic links");
    EXPECT_EQ(fs::read_symlink(dir / "a"), "b");
}

// A disk that takes no more bytes (here the file-size limit, which fails the
// write as a full disk would) leaves the old file as it was.
TEST(AtomicFileTest, AWriteCutShortLeavesTheOldFile)
{
    kel::test::TempDir dir;
    const auto file = dir / "state.json";
    writeFileText(file, "old");
    const auto failed = [&] {
        kel::test::FileSizeLimit limit(4);
        return kel::writeFileAtomically(file, "more than four bytes");
    }();
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message, file.string() + ": File too large");
    EXPECT_EQ(readFileText(file), "old");
    EXPECT_EQ(fileNamesIn(dir.path()), std::vector<std::string>{"state.json"});
}
