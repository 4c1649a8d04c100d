/*
 * Checks that AppPreferences, built over a user-defaults store, writes every default on first
 * start, repairs the stored values it reads, and runs each assignment through announcement,
 * subscriber delivery and storage in a fixed order. MemoryUserDefaults records each write and save
 * for exact counting. JsonUserDefaults over a temporary file checks the saved text and a relaunch.
 * Each setting offers get, set, subscribe and subscribeChanges. subscribe delivers the current
 * value first, and objectChanged fires before the new value is held. The expected defaults come
 * from the default preferences file, read in its own key order.
 */
#include "preferences/AppPreferences.h"
#include "platform/JsonUserDefaults.h"
#include "platform/MemoryUserDefaults.h"

#include "support/DefaultPreferences.h"
#include "support/FileText.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

using kel::DefaultsValue;
using kel::test::kDefaultPreferencesFile;
using kel::test::readFileText;
using kel::MemoryUserDefaults;
using kel::preferences::AppPreferences;

namespace {

// The keys in the order the store must hold them, with their defaults as
// stored: the default preferences file read as typed values.
std::vector<std::pair<std::string, DefaultsValue>> defaultsInOrder()
{
    // ordered_json keeps the file's key order. Plain nlohmann::json would sort the keys, and the
    // order check in the first test would then compare against the wrong sequence.
    const auto file = nlohmann::ordered_json::parse(kDefaultPreferencesFile);
    std::vector<std::pair<std::string, DefaultsValue>> defaults;
    for (const auto& [key, value] : file.items()) {
        // Each JSON kind maps to one DefaultsValue alternative: booleans, integers widened to
        // int64, and strings. Floats, nulls, arrays and objects fail the test through ADD_FAILURE
        // rather than being dropped silently, and the loop still goes on to the remaining keys.
        if (value.is_boolean())
            defaults.emplace_back(key, value.get<bool>());
        else if (value.is_number_integer())
            defaults.emplace_back(key, value.get<std::int64_t>());
        else if (value.is_string())
            defaults.emplace_back(key, value.get<std::string>());
        else
            ADD_FAILURE() << key << " has a default of a kind the preferences do not store";
    }
    return defaults;
}

}  // namespace

// An empty store gets every key written once, in file order, with a single save covering them all.
// The typed getters then report the defaults, with the absent display ID read as nullopt.
TEST(AppPreferencesTest, EmptyStoreEndsWithAllKeysInOrderInOneSave)
{
    const auto expected = defaultsInOrder();
    MemoryUserDefaults defaults;
    AppPreferences preferences(defaults);
    // ASSERT stops the test when the counts differ, so the loop below never indexes past the end
    // of writes().
    ASSERT_EQ(defaults.writes().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(defaults.writes()[i].key, expected[i].first);
        // The streamed key names the failing entry, since a DefaultsValue mismatch alone does not
        // say which key it belongs to.
        EXPECT_EQ(defaults.writes()[i].value, expected[i].second) << expected[i].first;
    }
    EXPECT_EQ(defaults.saveCount(), 1);
    EXPECT_TRUE(preferences.alternateZeroMode.get());
    EXPECT_TRUE(preferences.showOutputWindow.get());
    EXPECT_TRUE(preferences.sacnEnabled.get());
    EXPECT_FALSE(preferences.showStatistics.get());
    // The display ID is stored as -1 when there is none, as the repair cases below show, and the
    // getter turns that into nullopt.
    EXPECT_EQ(preferences.preferredExternalDisplayID.get(), std::nullopt);
    EXPECT_EQ(preferences.sacnMode.get(), kel::remote::SACNMode::singleUniverse);
    EXPECT_EQ(preferences.dmxPersonality.get(), kel::remote::DMXPersonality::standard8bit);
    EXPECT_EQ(preferences.outputScalingMode.get(), kel::rendering::OutputScalingMode::stretch);
    EXPECT_EQ(preferences.canvasWidth.get(), 1920);
}

// The saved file must match the default preferences text exactly, so both key order and formatting
// of the first-launch save are pinned here.
TEST(AppPreferencesTest, FirstLaunchWritesThePreferencesFile)
{
    kel::test::TempDir dir;
    kel::JsonUserDefaults defaults(dir / "preferences.json");
    AppPreferences preferences(defaults);
    EXPECT_EQ(readFileText(dir / "preferences.json"), kDefaultPreferencesFile);
}

// What is read for a stored value shows in what is written back at start.
TEST(AppPreferencesTest, ReadingRepairsStoredValues)
{
    // stored is what the store holds before construction, and nullopt leaves the key absent.
    // written is what the store holds after AppPreferences has read the key and written it back.
    struct Case {
        const char* key;
        std::optional<DefaultsValue> stored;
        DefaultsValue written;
    };
    // Widths and heights clamp to 16..8192, the start universe to 1..999 and the start address to
    // 1..300. Numeric strings are trimmed and truncated, so " 640.9 " gives 640. 1e30 and int64
    // max clamp to the top, and -4294967296 clamps to 1. The display ID keeps 0..4294967295, and
    // -1 or 4294967296 both become -1. Non-numeric strings read as 0 for the display ID.
    const Case cases[] = {
        {"canvasWidth", std::nullopt, 1920},
        {"canvasWidth", 5, 16},
        {"canvasWidth", 10000, 8192},
        {"canvasWidth", "abc", 16},  // present but unreadable: 0, clamped up
        {"canvasWidth", " 640.9 ", 640},
        {"canvasWidth", 1e30, 8192},
        {"canvasWidth", 9223372036854775807, 8192},
        {"canvasHeight", true, 16},
        {"sacnStartUniverse", 0, 1},
        {"sacnStartUniverse", 1000, 999},
        {"sacnStartAddress", 301, 300},
        {"sacnStartAddress", -4294967296, 1},
        {"preferredExternalDisplayID", -1, -1},
        {"preferredExternalDisplayID", 4294967296, -1},
        {"preferredExternalDisplayID", 4294967295, 4294967295},
        {"preferredExternalDisplayID", 0, 0},
        {"preferredExternalDisplayID", std::nullopt, -1},
        {"preferredExternalDisplayID", "x", 0},  // present, reads as 0
        {"preferredExternalDisplayID", "17", 17},
        {"sacnMode", "MultiUniverse", "singleUniverse"},
        {"sacnMode", "multiUniverse", "multiUniverse"},
        {"outputScalingMode", "Fit", "stretch"},
        {"outputScalingMode", "fill", "fill"},
        {"outputScalingMode", 1, "stretch"},
        {"dmxPersonality", "16extended", "16extended"},
        {"dmxPersonality", "16intensity", "16intensity"},
        {"dmxPersonality", "16Extended", "8standard"},
        {"showStatistics", "true", false},
        {"showOutputWindow", "false", true},
        {"showOutputWindow", 0, false},
        {"showStatistics", 1.0, true},
        {"showStatistics", 2, false},
        {"alternateZeroMode", 0.5, true},
        {"sacnEnabled", false, false},
        {"retainStateOnRelaunch", DefaultsValue::Data{1}, false},
    };
    // Enum strings match case-sensitively and fall back to the default ("MultiUniverse" gives
    // singleUniverse). Numbers do not count as enums. Booleans accept a bool, or a number equal to
    // 0 or 1 (1.0 gives true). The strings "true" and "false", 2, 0.5 and data all give the key's
    // default.
    for (const auto& c : cases) {
        // &c - cases is the row's index, so a failure names its row even where the same key
        // appears in many rows.
        SCOPED_TRACE(std::string(c.key) + " case " + std::to_string(&c - cases));
        std::map<std::string, DefaultsValue> initial;
        // Leaving the key out tests the missing-key path, which differs from a present but
        // unreadable value: a missing display ID gives -1, while "x" gives 0.
        if (c.stored)
            initial.emplace(c.key, *c.stored);
        // A fresh store per row keeps repairs of earlier rows from leaking into later ones.
        MemoryUserDefaults defaults(initial);
        AppPreferences preferences(defaults);
        // object() shows the repaired value because construction writes back what it read, as the
        // EmptyStore test's write count also shows.
        EXPECT_EQ(defaults.object(c.key), c.written);
    }
}

// Assigning 10 to canvasWidth delivers the raw 10 and then the clamped 16, announcing
// objectChanged for each. Only 16 reaches the store, in exactly one write.
TEST(AppPreferencesTest, OutOfRangeAssignmentDeliversTwiceAndStoresOnlyTheClampedValue)
{
    MemoryUserDefaults defaults;
    AppPreferences preferences(defaults);
    // clearRecord drops the start-up writes, so the counts below cover only this assignment.
    defaults.clearRecord();
    int announcements = 0;
    auto changed = preferences.objectChanged.connect([&] { ++announcements; });
    std::vector<int> delivered;
    auto subscription = preferences.canvasWidth.subscribe([&](const int& value) { delivered.push_back(value); });

    preferences.canvasWidth.set(10);
    // 1920 is the current value that subscribe delivers on subscribing, and 10 then 16 are the raw
    // and clamped values.
    EXPECT_EQ(delivered, (std::vector<int>{1920, 10, 16}));
    EXPECT_EQ(announcements, 2);
    EXPECT_EQ(preferences.canvasWidth.get(), 16);
    ASSERT_EQ(defaults.writes().size(), 1u);
    EXPECT_EQ(defaults.writes()[0].key, "canvasWidth");
    EXPECT_EQ(defaults.writes()[0].value, DefaultsValue(16));
}

// Pins the order inside one set call. objectChanged fires while the old value is still held, then
// the value changes and change subscribers run, and only after that is the store written. A
// repeated equal value is delivered again but not written.
TEST(AppPreferencesTest, AssignmentOrderAndEqualValues)
{
    MemoryUserDefaults defaults;
    AppPreferences preferences(defaults);
    defaults.clearRecord();
    std::vector<std::string> events;
    auto changed = preferences.objectChanged.connect(
        [&] { events.push_back("announce, holding " + std::to_string(preferences.sacnEnabled.get())); });
    // Unlike subscribe, subscribeChanges gives no initial delivery, so events holds only what the
    // assignments cause.
    auto subscription = preferences.sacnEnabled.subscribeChanges([&](const bool& value) {
        events.push_back("deliver " + std::to_string(value) + ", holding " +
                         std::to_string(preferences.sacnEnabled.get()) + ", stored " +
                         std::to_string(defaults.writes().size()));
    });
    std::vector<bool> everyDelivery;
    auto all = preferences.sacnEnabled.subscribe([&](const bool& value) { everyDelivery.push_back(value); });

    preferences.sacnEnabled.set(false);
    // "stored 0" in the delivery line shows that subscribers run before the write to the store.
    EXPECT_EQ(events, (std::vector<std::string>{"announce, holding 1", "deliver 0, holding 0, stored 0"}));
    ASSERT_EQ(defaults.writes().size(), 1u);
    EXPECT_EQ(defaults.writes()[0].value, DefaultsValue(false));

    preferences.sacnEnabled.set(false);  // announced and delivered again, not stored
    // The leading true is subscribe's initial delivery, and the second false shows the equal value
    // still reaches plain subscribers.
    EXPECT_EQ(everyDelivery, (std::vector<bool>{true, false, false}));
    // The repeated value adds only one line to events, while subscribe's listener received it
    // again.
    EXPECT_EQ(events.size(), 3u);
    EXPECT_EQ(defaults.writes().size(), 1u);

    preferences.canvasHeight.set(1080);
    EXPECT_EQ(defaults.writes().size(), 1u);
}

// Sets every kind of setting through a JSON-backed store and checks the encodings written. The
// display ID is stored as a number, the personality as its string code, and the start address is
// clamped from 512 to 300. A second store and AppPreferences then reopen the same file and read
// the values back.
TEST(AppPreferencesTest, EveryKindStoresItsEncodingAndSurvivesARelaunch)
{
    kel::test::TempDir dir;
    const auto file = dir / "preferences.json";
    {
        kel::JsonUserDefaults defaults(file);
        AppPreferences preferences(defaults);
        preferences.sacnEnabled.set(false);
        preferences.preferredExternalDisplayID.set(4000000000u);
        preferences.dmxPersonality.set(kel::remote::DMXPersonality::extended16bit);
        preferences.sacnMode.set(kel::remote::SACNMode::multiUniverse);
        preferences.outputScalingMode.set(kel::rendering::OutputScalingMode::fit);
        preferences.sacnStartAddress.set(512);
        EXPECT_EQ(defaults.object("preferredExternalDisplayID"), DefaultsValue(4000000000));
        EXPECT_EQ(defaults.object("dmxPersonality"), DefaultsValue("16extended"));
        EXPECT_EQ(defaults.object("sacnStartAddress"), DefaultsValue(300));
        // Clearing the ID stores -1. Setting 7 afterwards checks that the file holds the last
        // assignment rather than an earlier one.
        preferences.preferredExternalDisplayID.set(std::nullopt);
        EXPECT_EQ(defaults.object("preferredExternalDisplayID"), DefaultsValue(-1));
        preferences.preferredExternalDisplayID.set(7u);
    }
    kel::JsonUserDefaults defaults(file);
    AppPreferences relaunched(defaults);
    EXPECT_FALSE(relaunched.sacnEnabled.get());
    EXPECT_EQ(relaunched.preferredExternalDisplayID.get(), 7u);
    EXPECT_EQ(relaunched.dmxPersonality.get(), kel::remote::DMXPersonality::extended16bit);
    EXPECT_EQ(relaunched.sacnMode.get(), kel::remote::SACNMode::multiUniverse);
    EXPECT_EQ(relaunched.outputScalingMode.get(), kel::rendering::OutputScalingMode::fit);
    EXPECT_EQ(relaunched.sacnStartAddress.get(), 300);
}

// A change subscriber that assigns during delivery re-enters set. Both the held value and the
// stored value must end as the subscriber's choice, and later subscribers must see only the final
// value.
TEST(AppPreferencesTest, AssignmentFromASubscriberLeavesTheStoreMatchingTheSetting)
{
    MemoryUserDefaults defaults;
    AppPreferences preferences(defaults);
    // A subscriber that refuses 100 by putting the old value back, and turns 200 into 300.
    auto subscription = preferences.canvasWidth.subscribeChanges([&](const int& value) {
        if (value == 100)
            preferences.canvasWidth.set(1920);
        if (value == 200)
            preferences.canvasWidth.set(300);
    });
    std::vector<int> late;
    auto lateSubscriber = preferences.canvasWidth.subscribe([&](const int& value) { late.push_back(value); });

    preferences.canvasWidth.set(100);
    EXPECT_EQ(preferences.canvasWidth.get(), 1920);
    EXPECT_EQ(defaults.object("canvasWidth"), DefaultsValue(1920));
    preferences.canvasWidth.set(200);
    EXPECT_EQ(preferences.canvasWidth.get(), 300);
    EXPECT_EQ(defaults.object("canvasWidth"), DefaultsValue(300));
    // 1920 is the initial delivery. Refusing 100 leaves 1920 delivered once more, and 200 is
    // replaced by 300 before the late subscriber runs.
    EXPECT_EQ(late, (std::vector<int>{1920, 1920, 300}));  // superseded values never reach later subscribers
}
