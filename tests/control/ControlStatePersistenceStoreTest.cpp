/*
 * These tests cover the store that loads, saves and clears the control-state JSON file, and they
 * check the exact log and error texts. Each test uses its own temporary folder and captures log
 * lines under one category. load() gives nothing back for a missing, corrupt or non-regular entry;
 * a corrupt regular file stays where it is, while an unreadable entry is renamed aside with a
 * timestamp suffix by the first save. Constructing a store creates its parent folder with mode
 * 0700 and removes temporaries left by interrupted saves. save() writes compact JSON with sorted
 * keys, and clear() removes the file, following a link when one is there.
 */
#include "control/ControlStatePersistenceStore.h"
#include "platform/AppPaths.h"
#include "platform/LogCapture.h"

#include "support/FileText.h"
#include "support/StoreLinks.h"
#include "support/TempDir.h"
#include "support/UnreadableEntries.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>

namespace fs = std::filesystem;
using kel::test::fileNamesIn;
using kel::test::readFileText;
using kel::test::writeFileText;
using kel::control::ControlStatePersistenceStore;
using kel::control::PersistedControlSnapshot;
using Layer = PersistedControlSnapshot::Layer;

namespace {

// Every message from the store is logged under this category, and the tests filter the captured
// lines by it.
constexpr const char* kCategory = "ControlStatePersistence";

}  // namespace

TEST(ControlStatePersistenceStoreTest, ReadsValidFiles)
{
    struct Case {
        const char* text;
        PersistedControlSnapshot expected;
    };
    // A snapshot holds the master channel values and then the layers. Without a master map,
    // channel 1 takes masterIntensity, or 0 when that is absent, and a null value counts as
    // absent. A layer without channelValues gets an empty map.
    const Case cases[] = {
        {R"({"layers":[]})", {{{1, 0}}, {}}},
        {R"({"masterIntensity":200,"layers":[{"layerID":2}]})", {{{1, 200}}, {Layer{2, {}}}}},
        {R"({"masterChannelValues":null,"masterIntensity":null,"layers":[{"layerID":3,"channelValues":null}]})",
         {{{1, 0}}, {Layer{3, {}}}}},
        // "masterIntensity" is not looked at once "masterChannelValues" is there.
        {R"({"masterChannelValues":{"17":65535,"1":0},"masterIntensity":"garbage","layers":[]})",
         {{{1, 0}, {17, 65535}}, {}}},
        // Integral reals, signs and leading zeros; the later of two keys naming one number wins.
        {R"({"masterChannelValues":{"1":1.0,"+2":5,"003":7,"-4":9,"02":6},"layers":[{"layerID":4.0,"channelValues":{"20":300}}]})",
         {{{-4, 9}, {1, 1}, {2, 6}, {3, 7}}, {Layer{4, {{20, 300}}}}}},
        // Unknown keys are ignored; layer numbers are taken as stored.
        {R"({"version":9,"layers":[{"layerID":99,"extra":[1],"channelValues":{"1":255}},{"layerID":-1}]})",
         {{{1, 0}}, {Layer{99, {{1, 255}}}, Layer{-1, {}}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        kel::test::TempDir dir;
        writeFileText(dir / "control_state.json", c.text);
        kel::LogCapture log;
        ControlStatePersistenceStore store(dir / "control_state.json");
        EXPECT_EQ(store.load(), c.expected);
        // A valid file loads without logging anything.
        EXPECT_TRUE(log.lines().empty());
    }
}

TEST(ControlStatePersistenceStoreTest, CorruptFilesAreLoggedAndLeftInPlace)
{
    struct Case {
        const char* text;
        const char* cause;
    };
    // Channel values must be whole numbers in 0–65535, and masterIntensity must be in 0–255. A
    // channel key must be a plain integer that fits: unlike "+2", a leading space is refused, and
    // twenty digits do not fit. Each broken document names the first offending path in its cause.
    const Case cases[] = {
        {R"({"masterChannelValues":{"1":70000},"layers":[]})", R"("masterChannelValues"."1" = 70000 is outside 0–65535)"},
        {R"({"masterChannelValues":{"2":-1},"layers":[]})", R"("masterChannelValues"."2" = -1 is outside 0–65535)"},
        {R"({"masterChannelValues":{"1":1.5},"layers":[]})", R"("masterChannelValues"."1" = 1.5 is not a whole number)"},
        {R"({"masterChannelValues":{"1":true},"layers":[]})", R"("masterChannelValues"."1" = true is not a number)"},
        {R"({"masterChannelValues":{"abc":1},"layers":[]})", R"("masterChannelValues"."abc" is not a channel number)"},
        {R"({"masterChannelValues":{" 1":1},"layers":[]})", R"("masterChannelValues"." 1" is not a channel number)"},
        {R"({"masterChannelValues":{"99999999999999999999":1},"layers":[]})",
         R"("masterChannelValues"."99999999999999999999" is not a channel number)"},
        {R"({"masterChannelValues":[1],"layers":[]})", R"("masterChannelValues" is not an object)"},
        {R"({"masterIntensity":256,"layers":[]})", R"("masterIntensity" = 256 is outside 0–255)"},
        {R"({"layers":[{"channelValues":{}}]})", R"("layers"[0]."layerID" is missing)"},
        {R"({"layers":[{"layerID":1},{"layerID":1.5}]})", R"("layers"[1]."layerID" = 1.5 is not an integer)"},
        {R"({"layers":[{"layerID":"1"}]})", R"("layers"[0]."layerID" = "1" is not an integer)"},
        {R"({"layers":[{"layerID":1,"channelValues":{"1":65536}}]})",
         R"("layers"[0]."channelValues"."1" = 65536 is outside 0–65535)"},
        {R"({"layers":[7]})", R"("layers"[0] is not an object)"},
        {R"({"masterChannelValues":{}})", R"("layers" is missing)"},
        {R"({"layers":null})", R"("layers" = null is not an array)"},
        {R"([])", "the top level is an array, not an object"},
        {"not json", "not JSON: "},
        // The parser throws out_of_range, not parse_error, for these.
        {R"({"layers":[],"x":1e400})", "not JSON: number overflow parsing '1e400'"},
        {"4444444444e4444444", "not JSON: number overflow parsing '4444444444e4444444'"},
        {"", "not JSON: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        kel::test::TempDir dir;
        const auto file = dir / "control_state.json";
        writeFileText(file, c.text);
        kel::LogCapture log;
        ControlStatePersistenceStore store(file);
        EXPECT_EQ(store.load(), std::nullopt);
        const auto lines = log.linesOf(kCategory);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, spdlog::level::err);
        // The message as it always reads; the path on a line of its own.
        const std::string prefix = std::string("Control-state file is corrupt and was ignored (left in place): ") + c.cause;
        // The cause follows the fixed sentence directly; parser details come after "not JSON: ".
        EXPECT_EQ(lines[0].text.substr(0, prefix.size()), prefix);
        EXPECT_TRUE(lines[0].text.ends_with("\n" + file.string())) << lines[0].text;
        // The path appears exactly once and comes last, so no part of the cause repeats it.
        EXPECT_EQ(lines[0].text.find(file.string()), lines[0].text.size() - file.string().size()) << lines[0].text;
        // The corrupt file is neither changed nor renamed.
        EXPECT_EQ(readFileText(file), c.text);
    }
}

TEST(ControlStatePersistenceStoreTest, MissingFileAndFolderInItsPlace)
{
    kel::test::TempDir dir;
    kel::LogCapture log;
    ControlStatePersistenceStore missing(dir / "control_state.json");
    EXPECT_EQ(missing.load(), std::nullopt);
    // Clearing a missing file, even twice, logs nothing, because absence counts as already
    // cleared.
    missing.clear();
    missing.clear();
    EXPECT_TRUE(log.lines().empty());

    fs::create_directory(dir / "folder.json");
    ControlStatePersistenceStore folder(dir / "folder.json");
    EXPECT_EQ(folder.load(), std::nullopt);
    folder.clear();
    const auto lines = log.linesOf(kCategory);
    ASSERT_EQ(lines.size(), 2u);
    // A folder in the file's place is reported on load and again on clear. The clear message
    // carries the system's error text, and the folder is left as it is.
    EXPECT_EQ(lines[0].text,
              "Could not read control state: " + (dir / "folder.json").string() + ": not a regular file");
    EXPECT_EQ(lines[1].text, "Could not clear control state: Is a directory\n" + (dir / "folder.json").string());
    EXPECT_TRUE(fs::is_directory(dir / "folder.json"));
}

// A FIFO would hold the start until a writer came; /dev/zero never ends.
TEST(ControlStatePersistenceStoreTest, WhatIsNoRegularFileIsUnreadableAndReturnsAtOnce)
{
    // The FIFO is made in place, while /dev/zero and /dev/null are reached through symlinks. All
    // of them count as not regular, are refused without being opened to read, and give the same
    // single line.
    for (const std::string what : {"fifo", "zero", "null"}) {
        SCOPED_TRACE(what);
        kel::test::TempDir dir;
        const auto file = dir / "control_state.json";
        if (what == "fifo")
            ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
        else
            fs::create_symlink("/dev/" + what, file);
        kel::LogCapture log;
        ControlStatePersistenceStore store(file);
        EXPECT_EQ(store.load(), std::nullopt);
        const auto lines = log.linesOf(kCategory);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].text, "Could not read control state: " + file.string() + ": not a regular file");
        // The entry itself is left as it was found.
        EXPECT_TRUE(fs::is_fifo(fs::symlink_status(file)) || fs::is_symlink(fs::symlink_status(file)));
    }
}

// What cannot be read is renamed aside by the first save, which then writes
// the values for the next start.
TEST(ControlStatePersistenceStoreTest, AnUnreadableFileIsMovedAsideAtTheFirstSave)
{
    const PersistedControlSnapshot snapshot{{{1, 42}}, {Layer{1, {{1, 7}}}}};
    for (const auto& entry : kel::test::unreadableEntries()) {
        SCOPED_TRACE(entry.name);
        kel::test::TempDir dir;
        const auto file = dir / "control_state.json";
        entry.make(file);
        kel::LogCapture log;
        ControlStatePersistenceStore store(file);
        EXPECT_EQ(store.load(), std::nullopt);
        // The first save moves the entry aside and writes the file. The second save must simply
        // overwrite the new regular file, without moving anything again.
        ASSERT_TRUE(store.save(snapshot));
        ASSERT_TRUE(store.save(snapshot));
        EXPECT_EQ(ControlStatePersistenceStore(file).load(), snapshot);

        const auto names = kel::test::fileNamesIn(dir.path());
        // Exactly two names remain: the new file, which sorts before its longer moved-aside name,
        // and that moved-aside entry.
        ASSERT_EQ(names.size(), 2u);
        // The suffix is a compact UTC timestamp: eight digits for the date, T, six digits for the
        // time, then Z.
        EXPECT_TRUE(std::regex_match(names[1], std::regex(R"(control_state\.json\.unreadable-\d{8}T\d{6}Z)")))
            << names[1];
        // The moved entry keeps its type, for example a FIFO stays a FIFO.
        EXPECT_EQ(fs::symlink_status(dir / names[1]).type(), entry.type);
        const auto lines = log.linesOf(kCategory);
        // The load's line comes first and the save's warning second.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[1].level, spdlog::level::warn);
        EXPECT_EQ(lines[1].text, "The control-state file could not be read at start; moved it aside to " +
                                     (dir / names[1]).string());
    }
}

TEST(ControlStatePersistenceStoreTest, SaveWritesCompactSortedJsonThatLoadsBack)
{
    kel::test::TempDir dir;
    // Two missing folder levels are created when the store is constructed, before any save.
    const auto file = dir / "nested" / "Kelvarin" / "control_state.json";
    ControlStatePersistenceStore store(file);
    struct stat info {};
    ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // Keys are given out of order on purpose, so that the written order must come from sorting.
    const PersistedControlSnapshot snapshot{{{10, 5}, {2, 65535}, {1, 0}},
                                            {Layer{1, {{20, 1}, {3, 300}}}, Layer{2, {}}}};
    store.save(snapshot);
    // Channel keys are written in numeric order (1, 2, 10), not text order. No masterIntensity is
    // written, and a layer with no values still gets an empty channelValues object.
    EXPECT_EQ(readFileText(file), R"({"masterChannelValues":{"1":0,"2":65535,"10":5},"layers":[)"
                              R"({"layerID":1,"channelValues":{"3":300,"20":1}},{"layerID":2,"channelValues":{}}]})");
    EXPECT_EQ(store.load(), snapshot);

    store.clear();
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(store.load(), std::nullopt);
}

TEST(ControlStatePersistenceStoreTest, SaveAfterAFailedLoadReplacesTheFile)
{
    kel::test::TempDir dir;
    const auto file = dir / "control_state.json";
    // A value of 70000 is out of range, so this file loads as corrupt.
    writeFileText(file, R"({"masterChannelValues":{"1":70000},"layers":[]})");
    ControlStatePersistenceStore store(file);
    EXPECT_EQ(store.load(), std::nullopt);
    const PersistedControlSnapshot snapshot{{{1, 42}}, {Layer{1, {{1, 7}}}}};
    // The save replaces the corrupt file, and its values then load back.
    store.save(snapshot);
    EXPECT_EQ(store.load(), snapshot);
}

TEST(ControlStatePersistenceStoreTest, StartingRemovesOnlyTheTemporariesOfInterruptedSaves)
{
    kel::test::TempDir dir;
    const auto file = dir / "control_state.json";
    writeFileText(file, R"({"masterChannelValues":{"1":5},"layers":[]})");
    // Only a name made of a dot, the file's name, a dot and exactly six letters or digits counts
    // as a temporary of an interrupted save.
    for (const char* name : {".control_state.json.a1B2c3", ".control_state.json.zzzzzz"})
        writeFileText(dir / name, "{\"layers\": [");
    // Not ours: another file's temporary, a longer suffix, a folder.
    for (const char* name : {".library_slots.json.a1B2c3", ".control_state.json.a1B2c3d", "control_state.json.bak"})
        writeFileText(dir / name, "keep");
    // "folder" has six letters and so matches the temporary pattern, but it is a folder and must
    // be kept.
    fs::create_directory(dir / ".control_state.json.folder");

    ControlStatePersistenceStore store(file);
    EXPECT_FALSE(fs::exists(dir / ".control_state.json.a1B2c3"));
    EXPECT_FALSE(fs::exists(dir / ".control_state.json.zzzzzz"));
    for (const char* name : {".library_slots.json.a1B2c3", ".control_state.json.a1B2c3d", "control_state.json.bak",
                             ".control_state.json.folder", "control_state.json"})
        EXPECT_TRUE(fs::exists(dir / name)) << name;
    // The real file is left intact by the cleanup at construction.
    EXPECT_EQ(store.load(), (PersistedControlSnapshot{{{1, 5}}, {}}));
}

TEST(ControlStatePersistenceStoreTest, FolderThatCannotBeMadeIsLoggedAndSavesFail)
{
    kel::test::TempDir dir;
    writeFileText(dir / "blocked", "a file where a folder should be");
    kel::LogCapture log;
    ControlStatePersistenceStore store(dir / "blocked" / "Kelvarin" / "control_state.json");
    const auto saved = store.save({{{1, 1}}, {}});
    const auto lines = log.linesOf(kCategory);
    ASSERT_EQ(lines.size(), 1u);
    // The folder failure is logged once, and the message names the regular file that blocks the
    // path.
    EXPECT_EQ(lines[0].text, "Could not create control-state directory: " + (dir / "blocked").string() +
                                 ": Not a directory");
    // The save's failure goes to the caller, which logs and retries it.
    ASSERT_FALSE(saved);
    // The message begins with the file's full path followed by ": ".
    EXPECT_EQ(saved.error().message.rfind((dir / "blocked" / "Kelvarin" / "control_state.json").string() + ": ", 0),
              0u)
        << saved.error().message;
}

TEST(ControlStatePersistenceStoreTest, DefaultLocationIsInTheDataFolder)
{
    kel::test::TempDir dir;
    // The data folder comes from XDG_DATA_HOME in the given variables.
    const auto paths = kel::AppPaths::fromVariables({{"XDG_DATA_HOME", dir.path().string()}});
    EXPECT_EQ(ControlStatePersistenceStore::defaultFile(paths), dir / "Kelvarin" / "control_state.json");
}

// Saved and cleared through the link, which stays. A link to what is no file
// refuses the saves, and neither a save nor clear() moves or removes what is
// there.
TEST(ControlStatePersistenceStoreTest, AFileThatIsALinkIsSavedAndClearedThroughIt)
{
    const PersistedControlSnapshot snapshot{{{1, 42}}, {Layer{1, {{1, 7}}}}};
    for (const auto& link : kel::test::storeLinks()) {
        SCOPED_TRACE(link.name);
        kel::test::TempDir dir;
        fs::create_directory(dir / "data");
        const auto file = dir / "data" / "control_state.json";
        const auto target = link.make(file, R"({"masterIntensity":200,"layers":[]})");
        // True only when the link's target exists and therefore holds the written values.
        const bool heldValues = target && fs::exists(*target);
        const auto linkText = fs::read_symlink(file);
        // For links that the store refuses, this records what the link resolves to, so the test
        // can show afterwards that it was not changed.
        const std::string refused = target ? "" : kel::test::describeEntry(fs::canonical(file));
        // What a save cut short by a crash left where the saves write.
        const auto interrupted = target ? target->parent_path() / ".control_state.json.a1B2c3" : fs::path();
        // The temporary is placed beside the target, not beside the link, because saves write
        // there; constructing the store must remove it.
        if (target)
            writeFileText(interrupted, "{\"layers\": [");
        kel::LogCapture log;
        ControlStatePersistenceStore store(file);
        const auto loaded = store.load();
        const auto saved = store.save(snapshot);

        // Neither the load nor the save rewrites the link itself.
        EXPECT_EQ(fs::read_symlink(file), linkText);
        if (target) {
            EXPECT_FALSE(fs::exists(interrupted));
            EXPECT_EQ(loaded, heldValues ? std::optional(PersistedControlSnapshot{{{1, 200}}, {}}) : std::nullopt);
            EXPECT_TRUE(saved);
            EXPECT_EQ(ControlStatePersistenceStore(*target).load(), snapshot);
            store.clear();
            // clear() removes the target file but keeps the link, still with the same text.
            EXPECT_FALSE(fs::exists(*target));
            EXPECT_EQ(fs::read_symlink(file), linkText);
            EXPECT_TRUE(log.lines().empty());
        } else {
            ASSERT_FALSE(saved);
            EXPECT_TRUE(saved.error().message.ends_with("; nothing is saved there")) << saved.error().message;
            store.clear();
            EXPECT_EQ(kel::test::describeEntry(fs::canonical(file)), refused);
            EXPECT_EQ(log.linesOf(kCategory).size(), 1u);  // the load's
        }
    }
}

// With retention off at start nothing was loaded, so a folder in the file's
// place shows only when a save fails: it goes aside then and the values are
// written. Where it cannot be moved, the save fails saying both.
TEST(ControlStatePersistenceStoreTest, AFolderInPlaceOfTheFileIsMovedAsideWhenASaveFails)
{
    const PersistedControlSnapshot snapshot{{{1, 42}}, {Layer{1, {{1, 7}}}}};
    kel::test::TempDir dir;
    const auto file = dir / "control_state.json";
    fs::create_directory(file);
    writeFileText(file / "inside", "kept");
    kel::LogCapture log;
    ControlStatePersistenceStore store(file);
    // The save succeeds by moving the folder aside and then writing the values into the freed
    // name.
    ASSERT_TRUE(store.save(snapshot));
    EXPECT_EQ(store.load(), snapshot);
    const auto names = fileNamesIn(dir.path());
    ASSERT_EQ(names.size(), 2u);
    EXPECT_TRUE(std::regex_match(names[1], std::regex(R"(control_state\.json\.unreadable-\d{8}T\d{6}Z)")))
        << names[1];
    // The folder is moved whole, with its contents kept.
    EXPECT_EQ(readFileText(dir / names[1] / "inside"), "kept");
    const auto lines = log.linesOf(kCategory);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, spdlog::level::warn);
    // A single warning is logged, and only when the save moves the folder aside; the store logs
    // nothing at construction here.
    EXPECT_EQ(lines[0].text,
              "The control-state file was not a regular file; moved it aside to " + (dir / names[1]).string());

    // A name with no room left for the suffix cannot be moved.
    const auto longName = dir / std::string(255, 'c');
    // The name already has 255 characters, the usual per-name limit, so adding the timestamp
    // suffix makes the rename fail.
    fs::create_directory(longName);
    const auto failed = ControlStatePersistenceStore(longName).save(snapshot);
    ASSERT_FALSE(failed);
    // The error reports both that the save failed and why the move aside failed.
    EXPECT_NE(failed.error().message.find("; could not move it aside: "), std::string::npos) << failed.error().message;
    // The folder stays where it was.
    EXPECT_TRUE(fs::is_directory(longName));
}
