/*
 * Exercises the JSON-backed preferences store against real files in a temporary folder. Each test
 * writes or damages a file, opens a JsonUserDefaults on it and changes values, then checks the
 * file text, the folder listing and the lines logged under "UserDefaults". Without a timer a set
 * is saved at once. Tests that pass a ManualMainTimer drive the retries of a failed save by
 * advancing it, and a save still failed is tried again when the store is destroyed. Files that are
 * not JSON objects, unreadable entries and links are covered, with the names moved-aside files get
 * and the exact messages logged.
 */
#include "platform/JsonUserDefaults.h"
#include "platform/LogCapture.h"
#include "platform/MainTimer.h"

#include "support/FileText.h"
#include "support/StoreLinks.h"
#include "support/TempDir.h"
#include "support/UnreadableEntries.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

namespace fs = std::filesystem;
using kel::test::fileNamesIn;
using kel::test::readFileText;
using kel::test::writeFileText;
using kel::DefaultsValue;
using kel::JsonUserDefaults;

TEST(JsonUserDefaultsTest, WritesEveryKindInFirstStoredOrder)
{
    kel::test::TempDir dir;
    const auto file = dir / "preferences.json";
    {
        JsonUserDefaults defaults(file);
        // The batch is declared after the store, so it is destroyed first. The file read after the
        // block therefore reflects every set made inside it.
        kel::UserDefaults::Batch batch(defaults);
        defaults.set("zeta", true);
        defaults.set("alpha", 1920);
        defaults.set("real", 2.0);
        defaults.set("mode", "stretch");
        // Data values are written as an object whose one "$data" member holds the bytes as text,
        // as the expected file below shows.
        defaults.set("blob", DefaultsValue::Data{0, 1, 2, 250});
        defaults.set("list", DefaultsValue::Array{DefaultsValue(1), DefaultsValue("two")});
        defaults.set("dict", DefaultsValue::Dictionary{{"k", false}});
        // The later set replaces the value, so the file shows -1 rather than 1920.
        defaults.set("alpha", -1);  // keeps its first place
    }
    // The text is indented by two spaces and ends with a newline. The real 2.0 keeps its ".0",
    // which is what lets it read back as a real and not as the integer 2.
    EXPECT_EQ(readFileText(file), R"({
  "zeta": true,
  "alpha": -1,
  "real": 2.0,
  "mode": "stretch",
  "blob": {
    "$data": "AAEC+g=="
  },
  "list": [
    1,
    "two"
  ],
  "dict": {
    "k": false
  }
}
)");
    // Reopening checks that each kind round-trips, including the "$data" object turning back into
    // the same four bytes.
    JsonUserDefaults reopened(file);
    EXPECT_EQ(reopened.object("zeta"), DefaultsValue(true));
    EXPECT_EQ(reopened.object("alpha"), DefaultsValue(-1));
    EXPECT_EQ(reopened.object("real"), DefaultsValue(2.0));
    EXPECT_EQ(reopened.object("blob"), DefaultsValue(DefaultsValue::Data{0, 1, 2, 250}));
    EXPECT_EQ(reopened.object("list"), DefaultsValue(DefaultsValue::Array{DefaultsValue(1), DefaultsValue("two")}));
    EXPECT_EQ(reopened.object("dict"), DefaultsValue(DefaultsValue::Dictionary{{"k", false}}));
    EXPECT_EQ(fileNamesIn(dir.path()), std::vector<std::string>{"preferences.json"});  // no temporary file left
}

TEST(JsonUserDefaultsTest, KeepsUnknownKeysAndReadsNullAsAbsent)
{
    kel::test::TempDir dir;
    const auto file = dir / "preferences.json";
    // The file holds a key the app never sets, a null, an integer too large for int64 and a
    // "$data" object whose text is not valid data.
    writeFileText(file, R"({"unknown": {"nested": [1, null, 2]}, "nothing": null, "huge": 18446744073709551615,
                        "notData": {"$data": "***"}})");
    JsonUserDefaults defaults(file);
    // A null value counts as no value at all.
    EXPECT_FALSE(defaults.contains("nothing"));
    // An integer beyond the int64 range is clamped to its maximum instead of being refused.
    EXPECT_EQ(defaults.integer("huge"), std::numeric_limits<std::int64_t>::max());
    // A "$data" object that cannot be read as bytes is kept as an ordinary dictionary.
    EXPECT_EQ(defaults.object("notData"), DefaultsValue(DefaultsValue::Dictionary{{"$data", "***"}}));
    defaults.set("canvasWidth", 1280);
    // The key was never visible through contains, yet removing it still drops it from the stored
    // text.
    defaults.remove("nothing");
    const std::string text = readFileText(file);
    // The unknown key is written back as it was read, null inside the array included, only
    // re-indented.
    EXPECT_NE(text.find(R"("unknown": {
    "nested": [
      1,
      null,
      2
    ]
  })"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("nothing"), std::string::npos);
    EXPECT_NE(text.find(R"("canvasWidth": 1280)"), std::string::npos);
}

TEST(JsonUserDefaultsTest, FileThatIsNotAnObjectIsMovedAside)
{
    // None of the four contents is a JSON object: text that is not JSON, an array, a string and an
    // empty file.
    for (const std::string content : {"not json at all", "[1, 2]", "\"text\"", ""}) {
        SCOPED_TRACE(content);
        kel::test::TempDir dir;
        const auto file = dir / "preferences.json";
        writeFileText(file, content);
        kel::LogCapture log;
        // Construction moves a non-object file aside at once, before any save, so the original
        // name is free.
        JsonUserDefaults defaults(file);
        EXPECT_FALSE(defaults.contains("anything"));
        EXPECT_FALSE(fs::exists(file));
        const auto names = fileNamesIn(dir.path());
        ASSERT_EQ(names.size(), 1u);
        // The moved name is the original name, then ".corrupt-", then a UTC timestamp to the
        // second.
        EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(preferences\.json\.corrupt-\d{8}T\d{6}Z)"))) << names[0];
        EXPECT_EQ(readFileText(dir / names[0]), content);
        const auto lines = log.linesOf("UserDefaults");
        // Moving a file aside logs exactly one line, at error level.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, spdlog::level::err);

        // The store started empty, so the first save writes only this key.
        defaults.set("sacnEnabled", false);
        EXPECT_EQ(readFileText(file), "{\n  \"sacnEnabled\": false\n}\n");
    }
}

// Two corrupt files moved within the same second would get the same timestamp, so the second move
// must not overwrite the first.
TEST(JsonUserDefaultsTest, TwoCorruptFilesInOneSecondBothSurvive)
{
    kel::test::TempDir dir;
    const auto file = dir / "preferences.json";
    writeFileText(file, "first");
    { JsonUserDefaults first(file); }
    writeFileText(file, "second");
    { JsonUserDefaults second(file); }
    // Only the contents are compared, because both names may carry an identical timestamp and
    // differ elsewhere.
    std::vector<std::string> contents;
    for (const auto& name : fileNamesIn(dir.path()))
        contents.push_back(readFileText(dir / name));
    std::sort(contents.begin(), contents.end());
    EXPECT_EQ(contents, (std::vector<std::string>{"first", "second"}));
}

// Renaming needs no read permission and opens nothing, so what could not be
// read is kept beside the new file, and the run's values are there next time.
TEST(JsonUserDefaultsTest, AnUnreadableFileIsMovedAsideAtTheFirstSaveAndTheRunIsSaved)
{
    // Each entry kind cannot be read as a preferences file; make creates it at the path, and type
    // is what it should still be after being moved.
    for (const auto& entry : kel::test::unreadableEntries()) {
        SCOPED_TRACE(entry.name);
        kel::test::TempDir dir;
        const auto file = dir / "preferences.json";
        entry.make(file);
        kel::LogCapture log;
        {
            JsonUserDefaults defaults(file);
            // Unlike a corrupt file, an unreadable one stays in place when the store opens.
            EXPECT_EQ(fileNamesIn(dir.path()), std::vector<std::string>{"preferences.json"});
            defaults.set("canvasWidth", 640);
            // Two sets, yet only one move follows: the moved name is checked once below.
            defaults.set("canvasHeight", 480);
        }
        const auto names = fileNamesIn(dir.path());
        ASSERT_EQ(names.size(), 2u);
        EXPECT_EQ(names[0], "preferences.json");
        EXPECT_TRUE(std::regex_match(names[1], std::regex(R"(preferences\.json\.unreadable-\d{8}T\d{6}Z)")))
            << names[1];
        // symlink_status does not follow links, so this checks that the moved entry is the very
        // entry that was made, of the same kind.
        EXPECT_EQ(fs::symlink_status(dir / names[1]).type(), entry.type);
        // The next open reads the run's values from the file written in place of the moved entry.
        EXPECT_EQ(JsonUserDefaults(file).integer("canvasHeight"), 480);

        const auto lines = log.linesOf("UserDefaults");
        // There is one error at open and one warning at the first save's move, and nothing for the
        // second set.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].level, spdlog::level::err);
        // rfind at position 0 is a prefix test; the system's reason follows the prefix.
        EXPECT_EQ(lines[0].text.rfind("Could not read preferences: " + file.string() + ": ", 0), 0u) << lines[0].text;
        EXPECT_EQ(lines[1].level, spdlog::level::warn);
        EXPECT_EQ(lines[1].text, "The preferences file could not be read at start; moved it aside to " +
                                     (dir / names[1]).string());
    }
}

// Where the unreadable file cannot be renamed (here its name leaves no room
// for the suffix), every save fails like any failed save: logged once,
// retried, and at quit the loss is said.
TEST(JsonUserDefaultsTest, AnUnreadableFileThatCannotBeMovedFailsEverySave)
{
    kel::test::TempDir dir;
    // A 255-character name leaves no room to append a suffix on the usual file systems, so the
    // rename fails.
    const auto file = dir / std::string(255, 'p');
    // A folder at the file's path cannot be read as preferences.
    fs::create_directory(file);
    kel::ManualMainTimer timer;
    kel::LogCapture log;
    {
        JsonUserDefaults defaults(file, &timer);
        defaults.set("canvasWidth", 640);
        // The failed save leaves one retry scheduled on the timer.
        EXPECT_EQ(timer.pendingCount(), 1u);
        timer.advance(std::chrono::seconds(1));
        // The retry fails again and schedules the next one, so the pending count stays at one.
        EXPECT_EQ(timer.pendingCount(), 1u);
        // The value is kept in memory even though no save succeeded.
        EXPECT_EQ(defaults.integer("canvasWidth"), 640);
    }
    EXPECT_TRUE(fs::is_directory(file));
    EXPECT_EQ(fileNamesIn(dir.path()), std::vector<std::string>{file.filename().string()});
    const std::string cause = "could not move the unreadable preferences file aside: " + file.string() +
                              ": File name too long";
    const auto lines = log.linesOf("UserDefaults");
    // Read error, one save failure for the first attempt and its retry together, then the loss
    // reported at destruction.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].text, "Could not save preferences: " + cause);
    EXPECT_EQ(lines[2].text, "Changes to the preferences were not saved at quit: " + cause);
}

TEST(JsonUserDefaultsTest, AFailedSaveIsWrittenLaterAndAtTheEnd)
{
    kel::test::TempDir dir;
    const auto folder = dir / "config";
    const auto file = folder / "preferences.json";
    kel::ManualMainTimer timer;
    kel::LogCapture log;
    {
        JsonUserDefaults defaults(file, &timer);
        defaults.set("canvasWidth", 640);
        defaults.set("canvasHeight", 480);  // left to the retry
        // With the folder now present, the scheduled retry can succeed and writes both values.
        fs::create_directory(folder);
        timer.advance(std::chrono::seconds(1));
        EXPECT_EQ(readFileText(file), "{\n  \"canvasWidth\": 640,\n  \"canvasHeight\": 480\n}\n");

        // The folder is removed, so the next save fails again.
        fs::remove_all(folder);
        defaults.set("showStatistics", true);
        // The folder is recreated but the timer is not advanced, so only the destructor's final
        // save can write the file.
        fs::create_directory(folder);
    }
    // Destroyed with a save still failed: written then.
    EXPECT_EQ(JsonUserDefaults(file).object("showStatistics"), DefaultsValue(true));
    const auto lines = log.linesOf("UserDefaults");
    // Each failure is followed by a recovery line. The count of failed attempts starts over after
    // a success, so both recoveries say 1.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].text.rfind("Could not save preferences: ", 0), 0u);
    EXPECT_EQ(lines[1].text, "Saved preferences again after 1 failed attempt");
    EXPECT_EQ(lines[2].text.rfind("Could not save preferences: ", 0), 0u);
    EXPECT_EQ(lines[3].text, "Saved preferences again after 1 failed attempt");
}

TEST(JsonUserDefaultsTest, MissingFileStartsEmptyAndAFailedSaveIsLogged)
{
    kel::test::TempDir dir;
    kel::LogCapture log;
    JsonUserDefaults defaults(dir / "absent-folder" / "preferences.json");
    // A file that does not exist is an empty store and not a read error, so nothing is logged at
    // open.
    EXPECT_TRUE(log.lines().empty());
    defaults.set("showStatistics", true);
    EXPECT_EQ(defaults.object("showStatistics"), DefaultsValue(true));
    const auto lines = log.linesOf("UserDefaults");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "Could not save preferences: " + (dir / "absent-folder" / "preferences.json").string() +
                                 ": No such file or directory");
}

// Saved through the link, which stays. A link to what is no file refuses the
// saves, said once and at quit, and nothing there is moved or replaced.
TEST(JsonUserDefaultsTest, AFileThatIsALinkIsSavedThroughIt)
{
    // storeLinks yields link kinds; make returns the target path, or nothing when the link leads
    // to something that is not a file.
    for (const auto& link : kel::test::storeLinks()) {
        SCOPED_TRACE(link.name);
        kel::test::TempDir dir;
        fs::create_directory(dir / "config");
        const auto file = dir / "config" / "preferences.json";
        const auto target = link.make(file, "{\"canvasWidth\": 800}");
        // The target of a dangling link does not exist yet, so it held no earlier value.
        const bool heldValues = target && fs::exists(*target);
        const auto linkText = fs::read_symlink(file);
        // The resolved entry is described up front so the same description can be compared
        // afterwards, proving it was left untouched.
        const std::string refused = target ? "" : kel::test::describeEntry(fs::canonical(file));
        kel::ManualMainTimer timer;
        kel::LogCapture log;
        {
            JsonUserDefaults defaults(file, &timer);
            defaults.set("canvasHeight", 480);
            // Ten seconds pass so any pending save or retry runs before the second set.
            timer.advance(std::chrono::seconds(10));
            defaults.set("canvasHeight", 720);
        }
        // The link itself survives every save and is never replaced by a regular file.
        EXPECT_EQ(fs::read_symlink(file), linkText);
        const auto lines = log.linesOf("UserDefaults");
        if (target) {
            JsonUserDefaults reread(*target);
            // Through a dangling link the file is created with no earlier value, and an absent
            // integer reads as 0.
            EXPECT_EQ(reread.integer("canvasWidth"), heldValues ? 800 : 0);
            EXPECT_EQ(reread.integer("canvasHeight"), 720);
            // No temporary file or moved copy is left beside the target.
            EXPECT_EQ(fileNamesIn(target->parent_path()), std::vector<std::string>{"preferences.json"});
            EXPECT_TRUE(lines.empty());
        } else {
            EXPECT_EQ(kel::test::describeEntry(fs::canonical(file)), refused);
            // Read failure, a single save failure despite two sets and an advance, and the loss
            // reported at destruction.
            ASSERT_EQ(lines.size(), 3u);
            EXPECT_EQ(lines[0].text.rfind("Could not read preferences: ", 0), 0u) << lines[0].text;
            EXPECT_EQ(lines[1].text.rfind("Could not save preferences: " + file.string() + " is a link to ", 0), 0u)
                << lines[1].text;
            EXPECT_TRUE(lines[1].text.ends_with("; nothing is saved there")) << lines[1].text;
            EXPECT_EQ(lines[2].text.rfind("Changes to the preferences were not saved at quit: ", 0), 0u)
                << lines[2].text;
        }
    }
}

TEST(JsonUserDefaultsTest, ACorruptFileBehindALinkIsMovedAsideInItsOwnFolder)
{
    kel::test::TempDir dir;
    fs::create_directory(dir / "drive");
    const auto target = dir / "drive" / "preferences.json";
    writeFileText(target, "not json");
    fs::create_symlink(target, dir / "preferences.json");
    {
        JsonUserDefaults defaults(dir / "preferences.json");
        defaults.set("sacnEnabled", false);
    }
    // The link is kept, and the move happens in the target's folder, not the link's.
    EXPECT_EQ(fs::read_symlink(dir / "preferences.json"), target);
    EXPECT_EQ(readFileText(target), "{\n  \"sacnEnabled\": false\n}\n");
    const auto names = fileNamesIn(dir / "drive");
    // The moved copy is listed second because its name extends the live file's name.
    ASSERT_EQ(names.size(), 2u);
    EXPECT_TRUE(std::regex_match(names[1], std::regex(R"(preferences\.json\.corrupt-\d{8}T\d{6}Z)"))) << names[1];
    EXPECT_EQ(readFileText(dir / "drive" / names[1]), "not json");
}

// The drive behind the link is mounted after the start: the saves fail, said
// once, until its folder is there. The preferences it then holds were never
// read, so they are moved aside before the run's go in.
TEST(JsonUserDefaultsTest, ALinkIntoADriveNotMountedYetIsSavedOnceTheDriveIsThere)
{
    kel::test::TempDir dir;
    const auto target = dir / "drive" / "preferences.json";
    // The link leads into a folder that does not exist yet.
    fs::create_symlink(target, dir / "preferences.json");
    kel::ManualMainTimer timer;
    kel::LogCapture log;
    JsonUserDefaults defaults(dir / "preferences.json", &timer);
    defaults.set("canvasWidth", 640);
    // The retry fails the same way and adds no log line.
    timer.advance(std::chrono::seconds(10));
    defaults.set("canvasHeight", 480);
    // Saving never creates the missing folder behind the link.
    EXPECT_FALSE(fs::exists(dir / "drive"));

    fs::create_directory(dir / "drive");
    // The drive now holds preferences this run never read.
    writeFileText(target, "{\"canvasWidth\": 1280}");
    // The next retry moves that unread file aside and then writes the run's values.
    timer.advance(std::chrono::seconds(30));

    EXPECT_EQ(fs::read_symlink(dir / "preferences.json"), target);
    // Only the run's values are written; the 1280 found on the drive is not merged in.
    EXPECT_EQ(readFileText(target), "{\n  \"canvasWidth\": 640,\n  \"canvasHeight\": 480\n}\n");
    const auto names = fileNamesIn(dir / "drive");
    ASSERT_EQ(names.size(), 2u);
    // The file that was never read survives under the moved name.
    EXPECT_EQ(readFileText(dir / "drive" / names[1]), "{\"canvasWidth\": 1280}");
    const auto lines = log.linesOf("UserDefaults");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, "Could not save preferences: " + (dir / "preferences.json").string() +
                                 " is a link to " + target.string() + ": No such file or directory");
    EXPECT_EQ(lines[1].text, "The preferences file could not be read at start; moved it aside to " +
                                 (dir / "drive" / names[1]).string());
    EXPECT_EQ(lines[2].text.rfind("Saved preferences again after ", 0), 0u) << lines[2].text;
}
