/*
 * Tests LibraryPersistenceStore, which loads and saves the library as a JSON array of slot
 * records, together with the retries LibrarySaver makes around it. load returns a status (missing,
 * ok, corrupt or unreadable) and the records that decode. That status shapes the next save: a
 * corrupt file is copied aside and an unreadable one is renamed aside, once, before the first
 * write, and while that step cannot be done every save fails. Log lines are captured by category
 * and checked word for word, and fixedTime makes the names of aside files predictable. Links at
 * the file path are followed for both load and save and are never replaced.
 */
#include "library/LibrarySaver.h"
#include "library/LibraryStore.h"
#include "library/persistence/LibraryFileCodec.h"
#include "library/persistence/LibraryPersistenceStore.h"
#include "platform/AppPaths.h"
#include "platform/LogCapture.h"
#include "platform/MainTimer.h"

#include "support/FileSizeLimit.h"
#include "support/FileText.h"
#include "support/StoreLinks.h"
#include "support/TempDir.h"
#include "support/UnreadableEntries.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kel::LogCapture;
using kel::library::LibraryFileStatus;
using kel::library::LibraryPersistenceStore;
using kel::library::PersistedSlotRecord;
using kel::rendering::MediaAsset;
using kel::rendering::MediaKind;
using kel::test::fileNamesIn;
using kel::test::readFileText;
using kel::test::writeFileText;

namespace {

// The category that the store and the saver log under; the tests check only these lines.
constexpr const char* kCategory = "LibraryPersistence";

// 2026-03-04 05:06:07 UTC.
std::chrono::system_clock::time_point fixedTime()
{
    // Used as the clock of stores whose aside-file names are checked.
    return std::chrono::system_clock::time_point(std::chrono::seconds(1772600767));
}

// A record with no thumbnail and neither network source field.
PersistedSlotRecord record(std::int64_t index, std::string path, MediaKind kind = MediaKind::image)
{
    return {index, std::move(path), kind, std::nullopt, std::nullopt, std::nullopt};
}

std::vector<std::string> texts(const std::vector<LogCapture::Line>& lines)
{
    std::vector<std::string> result;
    for (const auto& line : lines)
        result.push_back(line.text);
    return result;
}

bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Each case gets its own temporary folder; file is its library file, which is not created here.
struct Fixture {
    kel::test::TempDir dir;
    fs::path file = dir / "library_slots.json";
};

}  // namespace

TEST(LibraryPersistenceStoreTest, LoadStatusTable)
{
    struct Case {
        const char* what;
        std::optional<std::string> text;  // none: no file
        LibraryFileStatus status;
        const char* line;  // the start of the one error line, or none
    };
    // A missing file is not an error and logs nothing. Anything that is not a JSON array is
    // corrupt, including an empty file and a number too large for a double.
    const Case cases[] = {
        {"no file", std::nullopt, LibraryFileStatus::missing, nullptr},
        {"empty array", "[]", LibraryFileStatus::ok, nullptr},
        {"top-level object", R"({"index":1,"path":"/a.png","kind":"image"})", LibraryFileStatus::corrupt,
         "Library file is corrupt and was ignored (left in place): "},
        {"not JSON", "[{\"index\":1", LibraryFileStatus::corrupt,
         "Library file is corrupt and was ignored (left in place): "},
        {"empty file", "", LibraryFileStatus::corrupt, "Library file is corrupt and was ignored (left in place): "},
        {"number beyond a double", "[1e400]", LibraryFileStatus::corrupt,
         "Library file is corrupt and was ignored (left in place): "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        if (c.text)
            writeFileText(f.file, *c.text);
        LogCapture log;
        LibraryPersistenceStore store(f.file);
        const auto result = store.load();
        EXPECT_EQ(result.status, c.status);
        EXPECT_TRUE(result.records.empty());
        const auto lines = log.linesOf(kCategory);
        if (c.line) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].level, spdlog::level::err);
            EXPECT_TRUE(startsWith(lines[0].text, c.line)) << lines[0].text;
            // The path follows the message on a line of its own.
            EXPECT_TRUE(lines[0].text.ends_with("\n" + f.file.string())) << lines[0].text;
            // The path appears only once, at the very end of the line.
            EXPECT_EQ(lines[0].text.find(f.file.string()), lines[0].text.size() - f.file.string().size());
        } else {
            // The ok and missing cases log nothing at all.
            EXPECT_TRUE(log.lines().empty());
        }
        // Loading leaves the file exactly as it was, or still absent.
        if (c.text)
            EXPECT_EQ(readFileText(f.file), *c.text);
        else
            EXPECT_FALSE(fs::exists(f.file));
    }
}

// What cannot be read is renamed aside at the first save (a rename needs no
// read permission and opens nothing), and the run's records are there at the
// next start.
TEST(LibraryPersistenceStoreTest, AnUnreadableFileIsMovedAsideAtTheFirstSaveAndTheRunIsSaved)
{
    // Each kind of entry that exists at the path but cannot be read as a file.
    for (const auto& entry : kel::test::unreadableEntries()) {
        SCOPED_TRACE(entry.name);
        Fixture f;
        entry.make(f.file);
        LogCapture log;
        const std::vector<PersistedSlotRecord> records{record(9, "/m/nine.png"), record(12, "/m/twelve.mov")};
        {
            LibraryPersistenceStore store(f.file, fixedTime);
            const auto result = store.load();
            EXPECT_EQ(result.status, LibraryFileStatus::unreadable);
            EXPECT_TRUE(result.records.empty());
            EXPECT_EQ(fileNamesIn(f.dir.path()), std::vector<std::string>{"library_slots.json"});
            // The first save renames the unreadable entry aside and then writes one record; the
            // second save only replaces the new file.
            EXPECT_TRUE(store.save({records[0]}));
            EXPECT_TRUE(store.save(records));
        }
        // The suffix comes from fixedTime, written in UTC.
        const std::string aside = "library_slots.json.unreadable-20260304T050607Z";
        EXPECT_EQ(fileNamesIn(f.dir.path()), (std::vector<std::string>{"library_slots.json", aside}));
        // The entry was renamed, not copied, so its type is unchanged.
        EXPECT_EQ(fs::symlink_status(f.dir / aside).type(), entry.type);
        const auto lines = log.linesOf(kCategory);
        // One error line from load and one warning from the first save; the second save adds
        // nothing.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_TRUE(startsWith(lines[0].text, "Could not read library: " + f.file.string() + ": ")) << lines[0].text;
        EXPECT_EQ(lines[1].level, spdlog::level::warn);
        EXPECT_EQ(lines[1].text,
                  "The library file could not be read at start; moved it aside to " + (f.dir / aside).string());

        // A fresh store, as at the next start, reads the records of the last save.
        LibraryPersistenceStore restarted(f.file);
        const auto again = restarted.load();
        EXPECT_EQ(again.status, LibraryFileStatus::ok);
        EXPECT_EQ(again.records, records);
    }
}

// Where it cannot be renamed (its name leaves no room for the suffix), every
// save fails for the caller to log and retry, and nothing is touched.
TEST(LibraryPersistenceStoreTest, AnUnreadableFileThatCannotBeMovedFailsEverySave)
{
    kel::test::TempDir dir;
    // A directory cannot be read as a file, so load reports unreadable; its 255-character name
    // leaves no room for the aside suffix, so the rename fails.
    const auto file = dir / std::string(255, 'l');
    fs::create_directory(file);
    LibraryPersistenceStore store(file, fixedTime);
    EXPECT_EQ(store.load().status, LibraryFileStatus::unreadable);
    LogCapture log;
    // Both attempts fail with the same message, and the store itself logs nothing.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto saved = store.save({record(1, "/a.png")});
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().message, "could not move the unreadable library file aside: " + file.string() +
                                             ": File name too long");
    }
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(fs::is_directory(file));
    EXPECT_EQ(fileNamesIn(dir.path()), std::vector<std::string>{file.filename().string()});
}

TEST(LibraryPersistenceStoreTest, KeepsTheRecordsThatDecodeInFileOrder)
{
    Fixture f;
    // Records that fail to decode are skipped without a log line: non-objects, a missing path or a
    // path that is not a string, a kind in the wrong case, thumbnail data that does not decode, an
    // index that is fractional, boolean, a string or beyond the integer range, and a network field
    // of the wrong type. Unknown fields and null optional fields are ignored.
    writeFileText(f.file, R"json([
        {"index":1,"path":"/m/a.png","kind":"image","extra":{"x":[1,2]}},
        3,
        {"index":2,"kind":"video"},
        {"index":3,"path":"/m/c.png","kind":"Image"},
        {"index":4,"path":"/m/d.png","kind":"image","thumbnailPNGData":"abc"},
        {"index":5,"path":"/m/e.frag","kind":"shader","thumbnailPNGData":null,"ndiSourceName":null},
        {"index":6,"path":"","kind":"ndi","ndiSourceName":"HOST (Cam 1)"},
        {"index":0,"path":"/m/zero.png","kind":"image"},
        {"index":300,"path":"/m/big.png","kind":"image"},
        {"index":4,"path":"/m/first4.mov","kind":"video"},
        {"index":4,"path":"/m/second4.mov","kind":"video","thumbnailPNGData":"AAEC"},
        {"index":2.0,"path":"/m/two.png","kind":"image"},
        {"index":2.5,"path":"/m/x.png","kind":"image"},
        {"index":true,"path":"/m/x.png","kind":"image"},
        {"index":"2","path":"/m/x.png","kind":"image"},
        {"index":1e20,"path":"/m/x.png","kind":"image"},
        {"index":7,"path":5,"kind":"image"},
        {"index":7,"path":"/m/x","kind":"omt","omtSourceAddress":7},
        {"index":7,"path":"/m/first.png","path":"/m/last.png","kind":"image"},
        [1,2],
        null
    ])json");
    LogCapture log;
    LibraryPersistenceStore store(f.file);
    const auto result = store.load();
    EXPECT_EQ(result.status, LibraryFileStatus::ok);
    // Kept in file order. Indexes 0 and 300 survive, both records for index 4 are kept, 2.0 counts
    // as 2, and a repeated key keeps its last value.
    const std::vector<PersistedSlotRecord> expected = {
        record(1, "/m/a.png"),
        record(5, "/m/e.frag", MediaKind::shader),
        {6, "", MediaKind::ndi, std::nullopt, std::string("HOST (Cam 1)"), std::nullopt},
        record(0, "/m/zero.png"),
        record(300, "/m/big.png"),
        record(4, "/m/first4.mov", MediaKind::video),
        {4, "/m/second4.mov", MediaKind::video, std::vector<std::uint8_t>{0, 1, 2}, std::nullopt, std::nullopt},
        record(2, "/m/two.png"),
        record(7, "/m/last.png"),
    };
    EXPECT_EQ(result.records, expected);
    EXPECT_TRUE(log.lines().empty());
}

TEST(LibraryPersistenceStoreTest, SavesCompactRecordsThatLoadAgain)
{
    Fixture f;
    LogCapture log;
    LibraryPersistenceStore store(f.file);
    // An empty library is written as [].
    store.save({});
    EXPECT_EQ(readFileText(f.file), "[]");
    EXPECT_EQ(store.load().status, LibraryFileStatus::ok);

    store.save({record(3, "/m/a.png")});
    // Saved JSON has no whitespace, and absent optional fields are left out.
    EXPECT_EQ(readFileText(f.file), R"([{"index":3,"path":"/m/a.png","kind":"image"}])");

    // A round trip of every optional field: binary thumbnail bytes, a quote inside a name, and an
    // empty thumbnail that must come back present rather than absent.
    const std::vector<PersistedSlotRecord> records = {
        {1, "/m/ä b.mov", MediaKind::video, std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', 0, 255}, std::nullopt,
         std::nullopt},
        {2, "", MediaKind::ndi, std::nullopt, std::string("HOST (Cam \"1\")"), std::nullopt},
        {3, "", MediaKind::omt, std::nullopt, std::nullopt, std::string("omt://10.0.0.5:6400")},
        // Both network fields at once: the store does not judge.
        {4, "", MediaKind::omt, std::vector<std::uint8_t>{}, std::string("n"), std::string("a")},
    };
    store.save(records);
    const auto loaded = store.load();
    EXPECT_EQ(loaded.status, LibraryFileStatus::ok);
    EXPECT_EQ(loaded.records, records);

    // A path that is not UTF-8 still gives a valid JSON file.
    store.save({record(9, "/m/\xff\xfe.png")});
    const auto json = nlohmann::json::parse(readFileText(f.file));
    // Each invalid byte is replaced, so the path read back differs from the one saved.
    EXPECT_EQ(json.at(0).at("path"), "/m/\xef\xbf\xbd\xef\xbf\xbd.png");
    EXPECT_TRUE(log.lines().empty());
}

TEST(LibraryPersistenceStoreTest, ACorruptFileIsCopiedAsideBeforeTheFirstSave)
{
    Fixture f;
    const std::string damaged = R"([{"index":1)";
    writeFileText(f.file, damaged);
    LogCapture log;
    LibraryPersistenceStore store(f.file, fixedTime);
    EXPECT_EQ(store.load().status, LibraryFileStatus::corrupt);
    // The load's error line is dropped so that only what the save logs is counted.
    log.clear();

    // The first save copies the damaged file aside before overwriting it.
    store.save({record(1, "/m/a.png")});
    const std::string copyName = "library_slots.json.corrupt-20260304T050607Z";
    EXPECT_EQ(fileNamesIn(f.dir.path()), (std::vector<std::string>{"library_slots.json", copyName}));
    // The copy holds the damaged bytes unchanged.
    EXPECT_EQ(readFileText(f.dir / copyName), damaged);
    EXPECT_EQ(readFileText(f.file), R"([{"index":1,"path":"/m/a.png","kind":"image"}])");
    auto lines = log.linesOf(kCategory);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, spdlog::level::warn);
    EXPECT_EQ(lines[0].text,
              "Library file was corrupt; a copy was kept at " + (f.dir / copyName).string() + " before saving");

    // Later saves of the run copy nothing more.
    store.save({record(2, "/m/b.png")});
    EXPECT_EQ(fileNamesIn(f.dir.path()).size(), 2u);
    // Still only the single warning.
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST(LibraryPersistenceStoreTest, ACorruptFileGoneBeforeTheSaveIsSavedNormally)
{
    Fixture f;
    writeFileText(f.file, "not json");
    LibraryPersistenceStore store(f.file, fixedTime);
    EXPECT_EQ(store.load().status, LibraryFileStatus::corrupt);
    // The file is gone by the time of the save, so there is nothing to copy: no aside file and no
    // warning.
    fs::remove(f.file);
    LogCapture log;
    store.save({});
    EXPECT_EQ(fileNamesIn(f.dir.path()), std::vector<std::string>{"library_slots.json"});
    EXPECT_EQ(readFileText(f.file), "[]");
    EXPECT_TRUE(log.lines().empty());
}

TEST(LibraryPersistenceStoreTest, WhileTheCorruptFileCannotBeCopiedEverySaveFails)
{
    Fixture f;
    writeFileText(f.file, "not json");
    LibraryPersistenceStore store(f.file, fixedTime);
    EXPECT_EQ(store.load().status, LibraryFileStatus::corrupt);
    fs::remove(f.file);
    // A directory now stands at the file path, so the copy cannot be made.
    fs::create_directory(f.file);
    LogCapture log;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto saved = store.save({});
        ASSERT_FALSE(saved);
        EXPECT_TRUE(startsWith(saved.error().message, "could not keep a copy of the corrupt library file first: "))
            << saved.error().message;
    }
    EXPECT_TRUE(log.linesOf(kCategory).empty());  // the caller logs and retries
    EXPECT_TRUE(fs::is_directory(f.file));
    EXPECT_EQ(fileNamesIn(f.dir.path()), std::vector<std::string>{"library_slots.json"});

    // Once there is nothing left to keep, the save goes ahead.
    fs::remove(f.file);
    // With no entry at the path, no copy is needed any more and the save writes the file.
    EXPECT_TRUE(store.save({}));
    EXPECT_EQ(readFileText(f.file), "[]");
}

TEST(LibraryPersistenceStoreTest, AFileInPlaceOfTheFolderFailsEverySave)
{
    kel::test::TempDir dir;
    // A regular file named like the data folder makes creating that folder fail.
    writeFileText(dir / "Kelvarin", "a file, not a folder");
    const fs::path file = dir / "Kelvarin" / "library_slots.json";
    LogCapture log;
    LibraryPersistenceStore store(file);
    EXPECT_FALSE(store.save({}));
    EXPECT_FALSE(store.save({}));
    // The folder failure is logged once across the two failed saves.
    const auto lines = texts(log.linesOf(kCategory));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(startsWith(lines[0], "Could not create library directory: " + (dir / "Kelvarin").string()))
        << lines[0];
    // The blocking file is left untouched.
    EXPECT_EQ(readFileText(dir / "Kelvarin"), "a file, not a folder");
}

TEST(LibraryPersistenceStoreTest, DefaultFileLivesInTheDataFolder)
{
    kel::test::TempDir dir;
    // The expected path lies under XDG_DATA_HOME, not under HOME.
    const auto paths = kel::AppPaths::fromVariables({{"XDG_DATA_HOME", dir.path().string()}, {"HOME", "/nonexistent"}});
    EXPECT_EQ(LibraryPersistenceStore::defaultFile(paths), dir / "Kelvarin" / "library_slots.json");
}

// Saved through the link, which stays; the file of an earlier run there is
// read first. A link to what is no file refuses every save, and nothing there
// is moved or replaced.
TEST(LibraryPersistenceStoreTest, AFileThatIsALinkIsSavedThroughIt)
{
    const std::vector<PersistedSlotRecord> before{record(3, "/m/three.png")};
    const std::vector<PersistedSlotRecord> records{record(9, "/m/nine.png")};
    // make returns the target path when the link leads somewhere a file can be written, and
    // nothing when it leads to something that is no file.
    for (const auto& link : kel::test::storeLinks()) {
        SCOPED_TRACE(link.name);
        kel::test::TempDir dir;
        fs::create_directory(dir / "data");
        const auto file = dir / "data" / "library_slots.json";
        const auto target = link.make(file, kel::library::encodeLibraryFile(before));
        const auto linkText = fs::read_symlink(file);
        // A target that already exists holds the earlier run's records, which load must return.
        const bool heldARun = target && fs::exists(*target);
        // A description of what the link leads to, taken before the saves, to show afterwards that
        // they changed nothing there.
        const std::string refused = target ? "" : kel::test::describeEntry(fs::canonical(file));
        LogCapture log;
        LibraryPersistenceStore store(file, fixedTime);
        const auto loaded = store.load();
        const auto saved = store.save(records);
        const auto again = store.save(records);

        // The link itself is never replaced by a plain file.
        EXPECT_EQ(fs::read_symlink(file), linkText);
        if (target) {
            EXPECT_EQ(loaded.records, heldARun ? before : std::vector<PersistedSlotRecord>{});
            EXPECT_TRUE(saved && again);
            EXPECT_EQ(LibraryPersistenceStore(*target).load().records, records);
            // No aside or temporary file is left beside the target.
            EXPECT_EQ(fileNamesIn(target->parent_path()), std::vector<std::string>{"library_slots.json"});
            EXPECT_TRUE(log.lines().empty());
        } else {
            EXPECT_EQ(loaded.status, LibraryFileStatus::unreadable);
            ASSERT_FALSE(saved);
            EXPECT_TRUE(saved.error().message.ends_with("; nothing is saved there")) << saved.error().message;
            EXPECT_FALSE(again);
            EXPECT_EQ(kel::test::describeEntry(fs::canonical(file)), refused);
            // Only the load speaks; the caller logs the failed save once.
            ASSERT_EQ(log.linesOf(kCategory).size(), 1u);
            EXPECT_TRUE(startsWith(log.linesOf(kCategory)[0].text, "Could not read library: "));
        }
    }
}

// The drive behind the link is mounted after the start: the saves fail,
// said once, until its folder is there. The library it then holds was never
// read, so it is moved aside beside itself before the run's library goes in.
TEST(LibraryPersistenceStoreTest, ALinkIntoADriveNotMountedYetIsSavedOnceTheDriveIsThere)
{
    kel::test::TempDir dir;
    fs::create_directory(dir / "data");
    const auto file = dir / "data" / "library_slots.json";
    const auto target = dir / "drive" / "library_slots.json";
    fs::create_symlink(target, file);
    kel::ManualMainTimer timer;
    LogCapture log;
    // LibrarySaver takes the store as a shared pointer.
    auto persistence = std::make_shared<LibraryPersistenceStore>(file, fixedTime);
    // A link into a folder that does not exist yet loads as missing, not unreadable.
    EXPECT_EQ(persistence->load().status, LibraryFileStatus::missing);
    kel::library::LibraryStore library;
    kel::library::LibrarySaver saver(persistence, library, timer);
    library.setAsset(MediaAsset::image("/m/one.png"), std::nullopt, 1);
    saver.requestSave();
    // The save fails while the drive folder is absent, and the failure is logged once.
    timer.advance(10s);
    EXPECT_TRUE(fs::is_symlink(file));
    // The failing save neither created the folder nor replaced the link.
    EXPECT_FALSE(fs::exists(dir / "drive"));

    fs::create_directory(dir / "drive");
    const std::string earlier = kel::library::encodeLibraryFile({record(7, "/m/seven.png")});
    // After the load, a library appears at the target that this run never read.
    writeFileText(target, earlier);
    // Within these 30 s the saver retries: the earlier file is moved aside with the unreadable
    // suffix and the run's record is written.
    timer.advance(30s);

    EXPECT_EQ(fs::read_symlink(file), target);
    EXPECT_EQ(LibraryPersistenceStore(file).load().records, (std::vector{record(1, "/m/one.png")}));
    const auto aside = dir / "drive" / "library_slots.json.unreadable-20260304T050607Z";
    EXPECT_EQ(readFileText(aside), earlier);
    const auto lines = texts(log.linesOf(kCategory));
    // Three lines: the failure, the move aside, and the recovery.
    ASSERT_EQ(lines.size(), 3u) << testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "Could not save library: " + file.string() + " is a link to " + target.string() +
                            ": No such file or directory");
    EXPECT_EQ(lines[1], "The library file could not be read at start; moved it aside to " + aside.string());
    EXPECT_TRUE(startsWith(lines[2], "Saved library again after ")) << lines[2];
}

// A disk that takes no more bytes (the file-size limit stands in for a full
// one): the file keeps the last library saved, the failure is said once, and
// the library is saved when the disk takes writes again.
TEST(LibraryPersistenceStoreTest, ASaveThatFailsLeavesTheOldFileAndIsSaidOnce)
{
    Fixture f;
    kel::ManualMainTimer timer;
    auto persistence = std::make_shared<LibraryPersistenceStore>(f.file);
    kel::library::LibraryStore library;
    // With a delay of 0 ms, requestSave writes at once, as the read right after it shows.
    kel::library::LibrarySaver saver(persistence, library, timer, 0ms);
    library.setAsset(MediaAsset::image("/m/one.png"), std::nullopt, 1);
    saver.requestSave();
    const std::string saved = readFileText(f.file);
    ASSERT_FALSE(saved.empty());

    LogCapture log;
    {
        // While this scope lasts, the process may write files only up to the current file's size,
        // so the longer library cannot fit.
        kel::test::FileSizeLimit full(saved.size());
        library.setAsset(MediaAsset::image("/m/two-with-a-longer-name.png"), std::nullopt, 2);
        saver.requestSave();
        timer.advance(10s);
        // A further request during the failure must not log again.
        saver.requestSave();
        // The failed writes leave the old file in place and no temporary file beside it.
        EXPECT_EQ(readFileText(f.file), saved);
        EXPECT_EQ(fileNamesIn(f.dir.path()), std::vector<std::string>{"library_slots.json"});
    }
    // Once the limit is lifted, the saver's retry writes both records.
    timer.advance(30s);
    EXPECT_EQ(LibraryPersistenceStore(f.file).load().records.size(), 2u);
    const auto lines = texts(log.linesOf(kCategory));
    ASSERT_EQ(lines.size(), 2u) << testing::PrintToString(lines);
    // A single failure line, despite the repeated attempts.
    EXPECT_EQ(lines[0], "Could not save library: " + f.file.string() + ": File too large");
    EXPECT_TRUE(startsWith(lines[1], "Saved library again after ")) << lines[1];
}
