/*
 * Checks the folder of managed shader files: deciding whether a path lies inside it, creating
 * fresh UUID-named paths and copies there, and failing on bad sources. The tests work in temporary
 * directories, check folder permissions with stat, and list folder contents to confirm that failed
 * imports leave no file or folder behind.
 */
#include "shaders/files/ShaderFileStore.h"

#include "shaders/text/ShaderFileText.h"

#include "support/FileText.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>

namespace fs = std::filesystem;
using kel::shaders::ShaderFileStore;
using kel::test::fileNamesIn;
using kel::test::readFileText;
using kel::test::writeFileText;

namespace {

// Matches an uppercase version 4 UUID: the third group starts with 4 and the fourth with 8, 9, A
// or B. The extension must also match exactly.
bool isUuidName(const fs::path& file, const std::string& extension)
{
    static const std::regex uuid("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    return std::regex_match(file.stem().string(), uuid) && file.extension() == "." + extension;
}

}  // namespace

TEST(ShaderFileStoreTest, IsManagedShaderFileTable)
{
    const ShaderFileStore store("/home/op/.local/share/Kelvarin/Shaders");
    struct Case {
        const char* path;
        bool managed;
    };
    // A path counts as managed only if it is strictly inside the folder after "." and ".." are
    // resolved. The folder itself, the sibling ShadersOld that merely shares a prefix, a path that
    // climbs out with "..", a relative path and an empty path are all rejected. Other/../Shaders
    // resolves back into the folder.
    const Case cases[] = {
        {"/home/op/.local/share/Kelvarin/Shaders/A.frag", true},
        {"/home/op/.local/share/Kelvarin/Shaders/sub/B.fs", true},
        {"/home/op/.local/share/Kelvarin/Shaders/./C.frag", true},
        {"/home/op/.local/share/Kelvarin/Shaders", false},
        {"/home/op/.local/share/Kelvarin/Shaders/", false},
        {"/home/op/.local/share/Kelvarin/ShadersOld/A.frag", false},
        {"/home/op/.local/share/Kelvarin/Shaders/../A.frag", false},
        {"/home/op/.local/share/Kelvarin/Other/../Shaders/A.frag", true},
        {"Shaders/A.frag", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(store.isManagedShaderFile(c.path), c.managed);
    }
    // A folder given with a trailing separator works the same.
    EXPECT_TRUE(ShaderFileStore("/srv/Shaders/").isManagedShaderFile("/srv/Shaders/A.frag"));
    EXPECT_FALSE(ShaderFileStore("/srv/Shaders/").isManagedShaderFile("/srv/Shaders/"));
}

TEST(ShaderFileStoreTest, ImportCopiesUnderAUuidNameKeepingTheExtension)
{
    kel::test::TempDir dir;
    const ShaderFileStore store(dir / "Kelvarin" / "Shaders");

    // Naming a file makes the folders, private, and no file.
    auto named = store.makeShaderFileURL("frag");
    ASSERT_TRUE(named) << named.error().message;
    EXPECT_EQ(named.value().parent_path(), store.folder());
    EXPECT_TRUE(isUuidName(named.value(), "frag")) << named.value();
    struct stat info {};
    ASSERT_EQ(::stat(store.folder().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((dir / "Kelvarin").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(fileNamesIn(store.folder()).empty());

    struct Case {
        const char* name;
        const char* extension;
    };
    // Only the last suffix is kept. A source with no suffix, such as "notes", is given "frag", and
    // "a.tar.frag" becomes just "frag".
    const Case cases[] = {{"wave.fs", "fs"}, {"notes", "frag"}, {"a.tar.frag", "frag"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path source = dir / c.name;
        // The control byte and the 0xff byte make the comparison fail unless the copy is byte for
        // byte identical.
        const std::string text = std::string("void main() {} // ") + c.name + "\n\x01\xff";
        writeFileText(source, text);
        auto copy = store.importShaderFile(source);
        ASSERT_TRUE(copy) << copy.error().message;
        EXPECT_EQ(copy.value().parent_path(), store.folder());
        EXPECT_TRUE(isUuidName(copy.value(), c.extension)) << copy.value();
        EXPECT_EQ(readFileText(copy.value()), text);
        EXPECT_EQ(readFileText(source), text);
        EXPECT_TRUE(store.isManagedShaderFile(copy.value()));
    }

    auto first = store.importShaderFile(dir / "wave.fs");
    auto second = store.importShaderFile(dir / "wave.fs");
    ASSERT_TRUE(first && second);
    EXPECT_NE(first.value(), second.value());
    // Three copies from the loop plus these two give five, so a repeated import never reuses or
    // overwrites an earlier name.
    EXPECT_EQ(fileNamesIn(store.folder()).size(), 5u);
}

TEST(ShaderFileStoreTest, FailuresGiveTheCauseAndLeaveNothingBehind)
{
    kel::test::TempDir dir;
    const ShaderFileStore store(dir / "Shaders");

    // A FIFO must be rejected from its file type before it is opened.
    ASSERT_EQ(::mkfifo((dir / "pipe.frag").c_str(), 0600), 0);
    auto fifo = store.importShaderFile(dir / "pipe.frag");  // would block a plain copy for good
    ASSERT_FALSE(fifo);
    EXPECT_NE(fifo.error().message.find("not a regular file"), std::string::npos) << fifo.error().message;

    // Not read at all: its size is enough.
    writeFileText(dir / "large.frag", std::string(kel::shaders::kMaxShaderTextBytes + 1, ' '));
    auto large = store.importShaderFile(dir / "large.frag");
    ASSERT_FALSE(large);
    EXPECT_EQ(large.error().message,
              (dir / "large.frag").string() + ": The shader is too large: 1048577 bytes; the limit is 1 MiB.");

    auto missing = store.importShaderFile(dir / "missing.frag");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message.find((dir / "missing.frag").string()), std::string::npos);
    // These failures happen before anything is written, so the managed folder is never created.
    EXPECT_FALSE(fs::exists(store.folder()));

    writeFileText(dir / "wave.fs", "void main() {}");
    // This folder path runs through a regular file, so creating it fails with "Not a directory",
    // and the error names that file.
    const ShaderFileStore blocked(dir / "wave.fs" / "Shaders");
    auto result = blocked.importShaderFile(dir / "wave.fs");
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message.find((dir / "wave.fs").string() + ": Not a directory"), std::string::npos)
        << result.error().message;
    EXPECT_FALSE(blocked.makeShaderFileURL("frag"));
    // Only the three sources remain, so no failed call left a partial copy or folder behind.
    EXPECT_EQ(fileNamesIn(dir.path()), (std::vector<std::string>{"large.frag", "pipe.frag", "wave.fs"}));
}
