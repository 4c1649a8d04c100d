/*
 * Checks ImportedFileStore. safeFileName turns a base name and extension that come from outside
 * into a single path component of at most 255 bytes. storeData writes the bytes into a new private
 * folder under the store's folder on every call, so two drops with the same name never collide. A
 * store whose folder cannot be created reports an error that names the blocking path.
 */
#include "library/ImportedFileStore.h"

#include "support/FileText.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace fs = std::filesystem;
using kel::library::ImportedFileStore;
using kel::test::readFileText;

TEST(ImportedFileStoreTest, NamesFromOtherProgramsBecomeOneSafeComponent)
{
    const std::string longName(300, 'a');
    const std::string longUtf8 = std::string(252, 'b') + "\xc3\xa4\xc3\xa4";  // ends in two 2-byte characters
    struct Case {
        std::string base;
        std::string extension;
        std::string name;
    };
    // Control characters and NUL are dropped, only the last component of the base is kept, and a
    // base that leaves nothing usable becomes Dropped. Lengths: the 300-byte name is cut to 251
    // bytes so that .png brings it to 255; the 256-byte UTF-8 name becomes 254 bytes, dropping the
    // whole last character instead of splitting it.
    const Case cases[] = {
        {"photo", "png", "photo.png"},
        {"", "png", "Dropped.png"},
        {".", "png", "Dropped.png"},
        {"..", "", "Dropped"},
        {"../../x", "", "x"},
        {"a/b/", "png", "Dropped.png"},
        {"tab\there\nnul", std::string("p\0ng", 4), "tabherenul.png"},
        {"clip", "../mov", "clip.mov"},
        {longName, "png", std::string(251, 'a') + ".png"},
        {longUtf8, "", std::string(252, 'b') + "\xc3\xa4"},
        {"x", std::string(300, 'e'), "x." + std::string(247, 'e')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        const auto name = ImportedFileStore::safeFileName(c.base, c.extension);
        EXPECT_EQ(name, c.name);
        // Every result fits within 255 bytes, the usual limit for a file name.
        EXPECT_LE(name.size(), 255u);
    }
}

TEST(ImportedFileStoreTest, StoresEachDropInItsOwnPrivateFolder)
{
    kel::test::TempDir dir;
    const ImportedFileStore store(dir / "Kelvarin" / "Imported");
    const std::string bytes("\x89PNG\r\n\x1a\n\0data", 13);

    auto first = store.storeData(bytes, "../../x", "png");
    // The same name twice must land in two different folders.
    auto second = store.storeData(bytes, "../../x", "png");
    ASSERT_TRUE(first) << first.error().message;
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(first.value().filename(), "x.png");
    EXPECT_EQ(first.value().parent_path().parent_path(), store.folder());
    EXPECT_NE(first.value().parent_path(), second.value().parent_path());
    // Each per-drop folder has a name 36 characters long.
    EXPECT_EQ(first.value().parent_path().filename().string().size(), 36u);
    EXPECT_EQ(readFileText(first.value()), bytes);
    struct stat info {};
    ASSERT_EQ(::stat(first.value().parent_path().c_str(), &info), 0);
    // Only the owner may read, write or enter a drop folder.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    kel::test::writeFileText(dir / "file", "");
    // A regular file standing where a parent folder should be makes folder creation fail.
    auto blocked = ImportedFileStore(dir / "file" / "Imported").storeData(bytes, "x", "png");
    ASSERT_FALSE(blocked);
    EXPECT_NE(blocked.error().message.find((dir / "file").string()), std::string::npos);
}
