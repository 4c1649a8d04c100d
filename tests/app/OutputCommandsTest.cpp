// The Output menu over a fake external output controller, and its place in
// every window's menu bar.
#include "app/AppMenus.h"
#include "app/CheckForUpdatesCommand.h"
#include "app/OutputCommands.h"
#include "app/OutputCommandsModel.h"
#include "app/WindowRegistry.h"
#include "preferences/AppPreferences.h"
#include "app/update/SoftwareUpdateController.h"
#include "platform/MemoryUserDefaults.h"
#include "support/outputs/FakeExternalOutputController.h"

#include <QAction>
#include <QActionGroup>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

#include <gtest/gtest.h>

namespace kel::app {
namespace {

using rendering::ExternalDisplayDescriptor;

const ExternalDisplayDescriptor kProjector{3598925172u, "HDMI-1", 1280, 720};
const ExternalDisplayDescriptor kRnD{42u, "R&D Projector", 1920, 1080};

// Ties the model to in-memory defaults and a fake controller, and records open requests in opened
// and close requests in closes instead of acting on real windows. Members are initialised in
// declaration order, so defaults and preferences exist before the controller and model take
// references to them.
struct MenuFixture {
    MemoryUserDefaults defaults;
    preferences::AppPreferences preferences{defaults};
    test::FakeExternalOutputController controller{preferences};
    std::vector<std::string> opened;
    int closes = 0;
    OutputCommandsModel model{preferences, controller, [this](const std::string& id) { opened.push_back(id); },
                              [this] { ++closes; }};

    // Turns every recorded write of key into text: integers in decimal, booleans as "true" or
    // "false", and anything else, including a write with no value, as "?". Tests can then compare
    // write histories as plain string lists.
    std::vector<std::string> writesOf(const std::string& key) const
    {
        std::vector<std::string> values;
        for (const auto& write : defaults.writes())
            if (write.key == key)
                values.push_back(write.value && write.value->is<std::int64_t>()
                                     ? std::to_string(write.value->as<std::int64_t>())
                                     : write.value && write.value->is<bool>() ? (write.value->as<bool>() ? "true"
                                                                                                           : "false")
                                                                            : "?");
        return values;
    }
};

// showOutputWindowTriggered runs its open or close callback on every call, whatever the stored
// flag says. Passing true while the flag already reads on requests the "output" window and writes
// nothing, while passing false closes and writes false.
TEST(OutputCommandsModelTest, ShowOutputWindowActsOnEveryUse)
{
    MenuFixture f;
    // Building the fixture already recorded writes, so the record is cleared and writesOf sees
    // only what this test causes.
    f.defaults.clearRecord();
    f.model.showOutputWindowTriggered(true);  // already on
    EXPECT_EQ(f.opened, std::vector<std::string>{"output"});
    EXPECT_TRUE(f.writesOf("showOutputWindow").empty());
    f.model.showOutputWindowTriggered(false);
    EXPECT_EQ(f.closes, 1);
    EXPECT_EQ(f.writesOf("showOutputWindow"), std::vector<std::string>{"false"});
    f.model.showOutputWindowTriggered(false);
    EXPECT_EQ(f.closes, 2) << "closes again although nothing changed";
}

TEST(OutputCommandsModelTest, DisplayChoiceStoresThenRefreshes)
{
    MenuFixture f;
    // With no displays the picker holds only the None row, whose id is nullopt.
    EXPECT_EQ(f.model.displayChoices(), (std::vector<rendering::ExternalDisplayPickerRow>{{"None", std::nullopt}}));
    f.controller.setDisplays({kProjector});
    f.defaults.clearRecord();

    // A choice first writes the id to preferredExternalDisplayID, then asks the controller to
    // refresh with that id. selectedChoice then reports the controller's selection.
    f.model.displayChosen(kProjector.id);
    EXPECT_EQ(f.writesOf("preferredExternalDisplayID"), std::vector<std::string>{"3598925172"});
    ASSERT_EQ(f.controller.refreshes.size(), 1u);
    EXPECT_EQ(f.controller.refreshes[0], kProjector.id) << "the preference is written before the refresh";
    EXPECT_EQ(f.model.selectedChoice(), kProjector.id);

    f.defaults.clearRecord();
    // Choosing the already preferred display skips the write but still refreshes, so refreshes
    // grows by one on every choice.
    f.model.displayChosen(kProjector.id);  // selected and preferred already
    EXPECT_TRUE(f.writesOf("preferredExternalDisplayID").empty());
    EXPECT_EQ(f.controller.refreshes.size(), 2u);

    // None is stored as -1 rather than by removing the key, and it still triggers a refresh.
    f.model.displayChosen(std::nullopt);
    EXPECT_EQ(f.writesOf("preferredExternalDisplayID"), std::vector<std::string>{"-1"});
    EXPECT_EQ(f.controller.refreshes.size(), 3u);
    EXPECT_EQ(f.model.selectedChoice(), std::nullopt);
}

// Once the preferred display is unplugged, the preference keeps its id. The selection is read from
// the controller, which now has nothing, so only the None row remains and it is the one selected.
TEST(OutputCommandsModelTest, SelectionFollowsTheControllerNotThePreference)
{
    MenuFixture f;
    f.controller.setDisplays({kProjector});
    f.model.displayChosen(kProjector.id);
    f.controller.setDisplays({});  // unplugged
    f.controller.refreshExternalDisplays();
    EXPECT_EQ(f.preferences.preferredExternalDisplayID.get(), kProjector.id);
    EXPECT_EQ(f.model.selectedChoice(), std::nullopt);
    EXPECT_EQ(f.model.displayChoices().size(), 1u);
}

// "Menu: item" lines; "[x]" marks a checked item, "(S)" one with a shortcut.
std::vector<std::string> describe(QMenuBar* bar)
{
    std::vector<std::string> lines;
    // Walks every top-level menu in order and every item in it. Separators show as "-", so any
    // change in order or grouping fails the comparison.
    for (QAction* menuAction : bar->actions())
        for (QAction* item : menuAction->menu()->actions())
            lines.push_back(menuAction->text().toStdString() + ": " +
                            (item->isSeparator() ? "-" : item->text().toStdString()) +
                            (item->isCheckable() ? (item->isChecked() ? " [x]" : " [ ]") : "") +
                            (item->shortcut().isEmpty() ? "" : " (S)"));
    return lines;
}

TEST(OutputCommandsTest, EveryMenuBarShowsTheSameItemsInOrder)
{
    MenuFixture f;
    f.controller.setDisplays({kProjector, kRnD});
    MemoryUserDefaults updateDefaults;
    auto executor = std::make_shared<ManualExecutor>();
    // The third dependency is the feed location and is left empty, which keeps Check for Updates
    // disabled.
    update::SoftwareUpdateController updates(update::UpdaterController::Dependencies{
        {updateDefaults, executor, std::nullopt, *update::SoftwareVersion::parse("0.1.0"), {}, nullptr, nullptr, {}},
        {}});
    CheckForUpdatesCommand check(updates);
    OutputCommands commands(f.model);
    WindowRegistry registry;
    // One AppMenus serves both command providers. install is called once per window, so each main
    // window gets its own menu bar built from the same commands.
    AppMenus menus(registry, {&commands, &check});
    QMainWindow first, second;
    menus.install(first);
    menus.install(second);

    // Only Show Output Window starts checked. Settings, Quit and both Window items carry
    // shortcuts.
    const std::vector<std::string> expected{
        "Kelvarin: About Kelvarin", "Kelvarin: Check for Updates…", "Kelvarin: -", "Kelvarin: Settings… (S)",
        "Kelvarin: -", "Kelvarin: Quit (S)", "Output: Show Output Window [x]", "Output: Preserve Aspect Ratio [ ]",
        "Output: Enable OMT Out [ ]", "Output: Enable NDI Out [ ]", "Output: -", "Output: External Display",
        "Window: Output (S)", "Window: Library (S)"};
    EXPECT_EQ(describe(first.menuBar()), expected);
    EXPECT_EQ(describe(second.menuBar()), expected);
    EXPECT_FALSE(check.action()->isEnabled()) << "no feed configured";

    std::vector<std::string> choices;
    for (QAction* action : commands.externalDisplayMenu()->actions())
        choices.push_back(action->text().toStdString() + (action->isChecked() ? " [x]" : ""));
    // The display submenu lists None first, then each display as its name with its resolution. The
    // ampersand is doubled because Qt reads a single one in menu text as a mnemonic marker.
    EXPECT_EQ(choices, (std::vector<std::string>{"None [x]", "HDMI-1 (1280x720)", "R&&D Projector (1920x1080)"}));
}

// Triggering an action calls the model once. A check change that comes from the preference side
// only moves the check and triggers nothing.
TEST(OutputCommandsTest, TriggersActOnceAndCheckChangesNever)
{
    MenuFixture f;
    f.controller.setDisplays({kProjector});
    OutputCommands commands(f.model);

    f.defaults.clearRecord();
    commands.ndiOutputAction()->trigger();
    EXPECT_TRUE(f.preferences.ndiOutputEnabled.get());
    EXPECT_EQ(f.writesOf("ndiOutputEnabled"), std::vector<std::string>{"true"});
    // Setting the preference directly is the second recorded write. The action's check follows it,
    // and no third write appears, so the check change did not loop back into the model.
    f.preferences.ndiOutputEnabled.set(false);  // the stream output gave up
    EXPECT_FALSE(commands.ndiOutputAction()->isChecked());
    EXPECT_EQ(f.writesOf("ndiOutputEnabled").size(), 2u) << "the check change did not act";

    commands.preserveAspectAction()->trigger();
    EXPECT_TRUE(f.preferences.outputWindowPreserveAspect.get());
    // The output window flag starts on, so this trigger unchecks it and runs only the close
    // callback.
    commands.showOutputWindowAction()->trigger();  // on → off
    EXPECT_EQ(f.closes, 1);
    EXPECT_TRUE(f.opened.empty());

    const auto choices = commands.externalDisplayMenu()->actions();
    ASSERT_EQ(choices.size(), 2u);
    // choices[0] is None and choices[1] is the projector. Triggering the projector refreshes once
    // and moves the check away from None.
    choices[1]->trigger();
    EXPECT_EQ(f.controller.refreshes.size(), 1u);
    EXPECT_TRUE(choices[1]->isChecked());
    EXPECT_FALSE(choices[0]->isChecked());

    // The controller changes its selection by itself (unplugged): the
    // check follows and nothing is refreshed again.
    f.controller.setDisplays({});
    // This refresh is the test's own call, counted as the second. The menu rebuilds to a lone None
    // row and checks it without causing another refresh.
    f.controller.refreshExternalDisplays();
    EXPECT_EQ(f.controller.refreshes.size(), 2u);
    const auto after = commands.externalDisplayMenu()->actions();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_TRUE(after[0]->isChecked());
}

}  // namespace
}  // namespace kel::app
