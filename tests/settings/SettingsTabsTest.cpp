/*
 * Tests the four settings tabs by building them against the fixture's preferences, updater, fake
 * display controller and stream status, then driving controls looked up by name and checking the
 * recorded defaults writes and what the widgets show. build() must run before find(), window() or
 * any tab pointer is used, because until then they are null or empty. Most tests first set state
 * on the fixture, then build, then act, and clear the write records between steps so only the
 * writes under test are counted. The edit test builds its own fresh store, controller and tabs for
 * each case, so writes from one case cannot reach the next.
 */
#include "settings/ui/GeneralSettingsTab.h"
#include "settings/ui/NetworkOutputSettingsTab.h"
#include "settings/ui/OutputSettingsTab.h"
#include "settings/ui/SACNSettingsTab.h"
#include "settings/ui/SettingsComboBox.h"
#include "settings/ui/UpdateSettingsSection.h"
#include "settings/ui/rows/CanvasDimensionsSettingRow.h"
#include "settings/ui/rows/CanvasPresetSettingRow.h"
#include "settings/ui/rows/InfoRow.h"
#include "platform/ui/LocaleIntegerField.h"
#include "settings/ui/rows/NumericSettingRow.h"
#include "settings/ui/rows/SettingDescription.h"
#include "settings/ui/rows/ToggleSettingRow.h"
#include "SettingsFixture.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QScrollBar>
#include <QWheelEvent>

#include <functional>

namespace kel::settings::test {
namespace {

using rendering::ExternalDisplayDescriptor;

// The four tabs side by side in one window, as the settings window holds them.
class SettingsTabsTest : public SettingsFixture {
protected:
    void build()
    {
        // The window owns the tabs: the layout reparents each added tab onto it, so resetting
        // m_window destroys them and leaves the raw tab pointers dangling.
        m_window = std::make_unique<QWidget>();
        auto* layout = new QHBoxLayout(m_window.get());
        general = new GeneralSettingsTab(preferences, updater);
        output = new OutputSettingsTab(preferences, controller);
        network = new NetworkOutputSettingsTab(preferences, streamStatus());
        sacn = new SACNSettingsTab(preferences);
        // Tabs are laid out left to right in this order. Row-order checks are per tab, so the
        // order matters only for what the window shows.
        for (QWidget* tab : std::initializer_list<QWidget*>{general, output, network, sacn})
            layout->addWidget(tab);
        m_window->resize(2000, 900);
    }

    QWidget& window() { return *m_window; }

    // Searches the whole window rather than one tab, so a name is looked up across all four tabs
    // at once.
    template <typename W>
    W* find(const QString& name)
    {
        return control<W>(*m_window, name);
    }

    // Lists one display and stores its id 7 as preferred before refreshing, so the refresh finds
    // the preferred display already listed. The other tests show studio() is the display with id
    // 7.
    void selectStudio()
    {
        controller.setDisplays({studio()});
        preferences.preferredExternalDisplayID.set(7);
        controller.refreshExternalDisplays();
    }

    // Null until build() runs; the window owns all four tabs.
    std::unique_ptr<QWidget> m_window;
    GeneralSettingsTab* general = nullptr;
    OutputSettingsTab* output = nullptr;
    NetworkOutputSettingsTab* network = nullptr;
    SACNSettingsTab* sacn = nullptr;
};

// A group box title as Qt draws it: "&&" is "&", a single "&" marks a
// shortcut and is not drawn.
QString drawn(const QString& title)
{
    QString out;
    // Example: "Canvas && Scaling" gives "Canvas & Scaling", "&Mode" gives "Mode", and a trailing
    // lone "&" is dropped.
    for (qsizetype i = 0; i < title.size(); ++i) {
        if (title[i] == QLatin1Char('&')) {
            if (i + 1 < title.size() && title[i + 1] == QLatin1Char('&'))
                out += title[++i];
            continue;
        }
        out += title[i];
    }
    return out;
}

// "Section: title | subtitle" for every row of a tab, in order.
QStringList rowTexts(const SettingsForm& form)
{
    QStringList lines;
    // Only direct children of the form's content count as sections. Inside a section, every
    // descendant description is taken in findChildren order, which is the order the expected lists
    // depend on.
    for (const QGroupBox* section : form.content()->findChildren<QGroupBox*>(Qt::FindDirectChildrenOnly))
        for (const SettingDescription* row : section->findChildren<SettingDescription*>())
            lines << drawn(section->title()) + ": " + row->title() + " | " + row->subtitle();
    return lines;
}

QStringList items(const QComboBox* menu)
{
    QStringList texts;
    // Collects every item text in index order, so a whole menu can be compared in one check.
    for (int i = 0; i < menu->count(); ++i)
        texts << menu->itemText(i);
    return texts;
}

TEST_F(SettingsTabsTest, RowsCarryTheirTextsInOrder)
{
    build();
    EXPECT_EQ(rowTexts(*general),
              (QStringList{
                  "Preferences: Retain State on Launch | Restore the most recent control values on application launch.",
                  "Updates: Automatically Check for Updates | Check for new Kelvarin releases in the background.",
                  "Updates: Automatically Download Updates | Download and install signed updates when possible.",
              }));
    EXPECT_EQ(rowTexts(*output),
              (QStringList{
                  "Canvas & Scaling: Resolution | ",
                  "Canvas & Scaling: Custom Canvas Size | Internal canvas dimensions.",
                  "Canvas & Scaling: Scaling Mode | How the canvas is mapped onto the output display.",
                  "Output Window: Always On Top | Keep the output window above other applications.",
                  "Output Window: Show Debug Statistics | Display statistics in the output window (never on external "
                  "displays).",
                  "External Display: External Display | Select an external display to match its current native pixel "
                  "resolution.",
                  "External Display: Use Native Resolution of External Display | Keep canvas size matched to selected "
                  "display while external output is active.",
              }));
    EXPECT_EQ(rowTexts(*network),
              (QStringList{
                  "Streams: Enable OMT Out | Broadcast the canvas as an OMT video stream.",
                  "Streams: Enable NDI Out | Broadcast the canvas as an NDI video stream.",
              }));
    EXPECT_EQ(rowTexts(*sacn),
              (QStringList{
                  "Connection: Enable sACN | Receive incoming DMX data over the network.",
                  "Connection: sACN Smoothing | Enable this on unreliable or wireless networks",
                  "DMX Configuration: Mode | Choose whether channels are mapped to one universe or spread across many.",
                  "DMX Configuration: Personality | 16 Bit channels provide smoother control but require dedicated "
                  "profiles.",
                  "DMX Configuration: Simplified Zero Mode | Provide 'sensible' defaults at 0 values, ideal if not using "
                  "with a dedicated profile.",
                  "DMX Address: Start Universe | First universe used for incoming channel data.",
                  "DMX Address: Start Address | Starting DMX address within the first universe.",
              }));

    // Only the note texts are checked here; whether the notes are visible is covered by the later
    // tests.
    EXPECT_EQ(output->noDisplayNote()->text(), "No external display selected.");
    EXPECT_EQ(sacn->multiUniverseNote()->text(), "Start Address is ignored in multi-universe mode.");

    struct Menu {
        const char* name;
        int width;
        QStringList items;
    };
    // Widths are exact pixel widths. External Display lists only "None" here because the fixture's
    // controller has no displays when build() runs.
    const Menu menus[] = {
        {"Resolution Preset", 120, {"1080 HD", "4K", "DCI 4K", "Custom"}},
        {"Scaling Mode", 170, {"Fit (Letterbox)", "Fill (Crop)", "Stretch"}},
        {"External Display", 220, {"None"}},
        {"Mode", 170, {"Single Universe", "Multi-Universe"}},
        {"DMX Personality", 170, {"8 Bit (Standard)", "16 Bit (Intensity Only)", "16 Bit (Extended)"}},
    };
    for (const Menu& menu : menus) {
        auto* combo = find<SettingsComboBox>(menu.name);
        // ASSERT ends the test on a missing name, since the next lines would dereference null.
        ASSERT_NE(combo, nullptr);
        EXPECT_EQ(items(combo), menu.items) << menu.name;
        EXPECT_EQ(combo->width(), menu.width) << menu.name;
    }
}

// One user action per edited setting, and exactly what it stores.
TEST_F(SettingsTabsTest, EachEditStoresExactlyItsKeys)
{
    using Store = std::vector<std::pair<std::string, DefaultsValue>>;
    struct Case {
        const char* name;
        std::function<void(QWidget&)> act;
        Store stored;
    };
    // Each helper returns an action bound to names, which runs later against that case's own
    // window.
    auto click = [](const char* name) {
        return [name](QWidget& root) { control<QCheckBox>(root, name)->click(); };
    };
    auto pick = [](const char* menu, const char* item) {
        return [menu, item](QWidget& root) { choose(control<QComboBox>(root, menu), item); };
    };
    auto enter = [](const char* field, const char* text) {
        return [field, text](QWidget& root) { type(control<LocaleIntegerField>(root, field), text); };
    };
    // Each click flips the fresh default, so sacnEnabled and alternateZeroMode start true and
    // store false. The preset case expects two writes, width before height.
    const Case cases[] = {
        {"statistics", click("Show Debug Statistics"), {{"showStatistics", true}}},
        {"retain", click("Retain State on Launch"), {{"retainStateOnRelaunch", true}}},
        {"zero mode", click("Simplified Zero Mode"), {{"alternateZeroMode", false}}},
        {"on top", click("Always On Top"), {{"outputWindowAlwaysOnTop", true}}},
        {"display", pick("External Display", "None"), {{"preferredExternalDisplayID", -1}}},
        {"native", click("Use Native Resolution of External Display"), {{"useExternalDisplayNativeResolution", true}}},
        {"sacn", click("Enable sACN"), {{"sacnEnabled", false}}},
        {"mode", pick("Mode", "Multi-Universe"), {{"sacnMode", "multiUniverse"}}},
        {"universe", enter("Start Universe", "12"), {{"sacnStartUniverse", 12}}},
        {"address", enter("Start Address", "40"), {{"sacnStartAddress", 40}}},
        {"smoothing", click("sACN Smoothing"), {{"sacnSmoothing", true}}},
        {"personality", pick("DMX Personality", "16 Bit (Extended)"), {{"dmxPersonality", "16extended"}}},
        {"width", enter("Width", "1280"), {{"canvasWidth", 1280}}},
        {"height", enter("Height", "720"), {{"canvasHeight", 720}}},
        {"preset", pick("Resolution Preset", "4K"), {{"canvasWidth", 3840}, {"canvasHeight", 2160}}},
        {"scaling", pick("Scaling Mode", "Fit (Letterbox)"), {{"outputScalingMode", "fit"}}},
        {"ndi", click("Enable NDI Out"), {{"ndiOutputEnabled", true}}},
        {"omt", click("Enable OMT Out"), {{"omtOutputEnabled", true}}},
    };
    // Pins the locale so the typed digits, such as "1280", are read the same way in every case.
    const ScopedLocale english(kEnglish);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh store each time, with Studio selected (so every row is enabled).
        MemoryUserDefaults store;
        preferences::AppPreferences fresh(store);
        kel::test::FakeExternalOutputController freshController(fresh);
        freshController.setDisplays({studio()});
        fresh.preferredExternalDisplayID.set(7);
        freshController.refreshExternalDisplays();
        QWidget window;
        auto* layout = new QHBoxLayout(&window);
        layout->addWidget(new GeneralSettingsTab(fresh, updater));
        layout->addWidget(new OutputSettingsTab(fresh, freshController));
        layout->addWidget(new NetworkOutputSettingsTab(fresh, streamStatus()));
        layout->addWidget(new SACNSettingsTab(fresh));
        window.resize(2000, 900);
        showActive(window);
        // Clears the record only after showing, so setup writes such as the preferred id 7 are
        // excluded and only writes caused by c.act remain.
        store.clearRecord();

        c.act(window);

        Store written;
        // A write that carries no value fails the case, since there is nothing to compare.
        for (const auto& write : store.writes()) {
            ASSERT_TRUE(write.value.has_value()) << write.key;
            written.emplace_back(write.key, *write.value);
        }
        // Compares keys and values in write order, so an extra, missing, reordered or repeated
        // write fails the case.
        EXPECT_EQ(written, c.stored);
    }
}

TEST_F(SettingsTabsTest, ShowingTheTabsWritesNothing)
{
    // Non-default state (a selected display, a 4K canvas, a stream status) gives the tabs values
    // to show at build and show time, where any write back would be caught.
    selectStudio();
    preferences.canvasWidth.set(3840);
    preferences.canvasHeight.set(2160);
    ndiStatus.set("NDI runtime not loaded");
    // Clears the record after the setup writes, so only writes made by building and showing
    // remain.
    defaults.clearRecord();
    build();
    m_window->show();
    // Runs the events queued by show() before the checks.
    QApplication::processEvents();
    EXPECT_TRUE(defaults.writes().empty());
    EXPECT_TRUE(updaterDefaults.writes().empty());
    // The one refresh is the one selectStudio made; building and showing the tabs adds none.
    EXPECT_TRUE(controller.refreshes.size() == 1u);  // only the fixture's own
}

TEST_F(SettingsTabsTest, DisplayChoiceWritesThePreferenceThenRefreshes)
{
    // With two displays the menu lists "None" first, then each display as "name (width x height)"
    // in the controller's order.
    controller.setDisplays({{3, "Left", 1920, 1080}, studio()});
    build();
    auto* menu = find<QComboBox>("External Display");
    EXPECT_EQ(items(menu), (QStringList{"None", "Left (1920x1080)", "Studio (3840x2160)"}));

    choose(menu, "Studio (3840x2160)");
    ASSERT_EQ(controller.refreshes.size(), 1u);
    // The refresh already saw id 7, so the preference is written before the controller refreshes.
    EXPECT_EQ(controller.refreshes[0], 7u);  // held when the refresh came
    EXPECT_EQ(defaults.values().at("preferredExternalDisplayID"), DefaultsValue(7));
    EXPECT_EQ(menu->currentText(), "Studio (3840x2160)");

    defaults.clearRecord();
    // Choosing the item already selected writes nothing but still triggers one more refresh.
    choose(menu, "Studio (3840x2160)");  // already selected
    EXPECT_TRUE(defaults.writes().empty());
    EXPECT_EQ(controller.refreshes.size(), 2u);

    choose(menu, "None");
    ASSERT_EQ(controller.refreshes.size(), 3u);
    // "None" refreshes with no id and stores -1 as the preferred id.
    EXPECT_EQ(controller.refreshes[2], std::nullopt);
    EXPECT_EQ(defaults.values().at("preferredExternalDisplayID"), DefaultsValue(-1));
    EXPECT_EQ(menu->currentText(), "None");
}

TEST_F(SettingsTabsTest, ExternalDisplayRowsFollowTheController)
{
    // Native resolution is on before build, to show that the canvas rows stay usable while no
    // display is selected.
    preferences.useExternalDisplayNativeResolution.set(true);
    build();
    m_window->show();
    auto* menu = find<QComboBox>("External Display");
    auto* native = output->nativeResolutionRow();

    // No display: "None" only, the hint, the toggle greyed, the note shown,
    // and the canvas rows usable although native resolution is on.
    EXPECT_EQ(items(menu), QStringList{"None"});
    EXPECT_EQ(output->displayRow()->description()->subtitle(),
              "Select an external display to match its current native pixel resolution.");
    // The summary and the row subtitle are the same text.
    EXPECT_EQ(output->externalDisplaySummary(), output->displayRow()->description()->subtitle());
    EXPECT_FALSE(native->isEnabled());
    EXPECT_TRUE(output->noDisplayNote()->isVisible());
    EXPECT_TRUE(output->presetRow()->isEnabled());
    EXPECT_TRUE(output->sizeRow()->isEnabled());

    // Studio selected with native resolution on: the canvas follows it.
    selectStudio();
    EXPECT_EQ(menu->currentText(), "Studio (3840x2160)");
    // With a display selected, the subtitle names it and gives its size with a multiplication
    // sign.
    EXPECT_EQ(output->displayRow()->description()->subtitle(), QString::fromUtf8("Studio currently reports 3840 \u00D7 2160."));
    EXPECT_TRUE(native->isEnabled());
    EXPECT_FALSE(output->noDisplayNote()->isVisible());
    EXPECT_FALSE(output->presetRow()->isEnabled());
    EXPECT_FALSE(output->sizeRow()->isEnabled());
    EXPECT_TRUE(output->sizeRow()->isVisible());  // greyed, not hidden

    // Turning native resolution off frees the canvas rows again; it is then turned back on for the
    // unplug step.
    preferences.useExternalDisplayNativeResolution.set(false);
    EXPECT_TRUE(output->presetRow()->isEnabled());
    EXPECT_TRUE(output->sizeRow()->isEnabled());
    preferences.useExternalDisplayNativeResolution.set(true);

    // Unplugged: the controller drops it and clears the selection.
    controller.setDisplays({});
    controller.refreshExternalDisplays();
    EXPECT_EQ(items(menu), QStringList{"None"});
    EXPECT_EQ(menu->currentText(), "None");
    // The unplug resets only the menu; the stored preferred id stays 7.
    EXPECT_EQ(preferences.preferredExternalDisplayID.get(), 7u);
    EXPECT_TRUE(output->noDisplayNote()->isVisible());
    EXPECT_TRUE(output->sizeRow()->isEnabled());

    // A selected id that is not listed shows "None" too.
    controller.setDisplays({{3, "Left", 1920, 1080}});
    // Id 7 is still preferred but is not among the listed displays, so the menu stays on "None".
    EXPECT_EQ(menu->currentText(), "None");
}

TEST_F(SettingsTabsTest, StartAddressFollowsTheMode)
{
    build();
    m_window->show();
    auto* address = sacn->startAddressRow();
    EXPECT_TRUE(address->isEnabled());
    EXPECT_FALSE(sacn->multiUniverseNote()->isVisible());

    // Multi-universe mode only greys the address row, which stays visible, and it shows the note.
    preferences.sacnMode.set(remote::SACNMode::multiUniverse);
    EXPECT_FALSE(address->isEnabled());
    EXPECT_TRUE(address->isVisible());
    EXPECT_TRUE(sacn->multiUniverseNote()->isVisible());

    preferences.sacnMode.set(remote::SACNMode::singleUniverse);
    EXPECT_TRUE(address->isEnabled());
    EXPECT_FALSE(sacn->multiUniverseNote()->isVisible());

    preferences.sacnEnabled.set(false);  // nothing depends on it
    EXPECT_TRUE(address->isEnabled());
    // The Mode menu also stays enabled while sACN is off.
    EXPECT_TRUE(find<QComboBox>("Mode")->isEnabled());
}

TEST_F(SettingsTabsTest, UpdateOptionsAreSeededOnceAndWriteOnlyChanges)
{
    // Both flags start on, and the record is cleared afterwards, so any write made by building the
    // section would show.
    updater.setAutomaticallyChecksForUpdates(true);
    updater.setAutomaticallyDownloadsUpdates(true);
    updaterDefaults.clearRecord();
    build();
    m_window->show();
    auto* check = find<QCheckBox>("Automatically Check for Updates");
    auto* download = find<QCheckBox>("Automatically Download Updates");
    EXPECT_TRUE(check->isChecked());
    EXPECT_TRUE(download->isChecked());
    // The checkboxes are seeded from the updater without writing anything.
    EXPECT_TRUE(updaterDefaults.writes().empty());

    // Changed elsewhere while the section exists: not shown.
    updater.setAutomaticallyDownloadsUpdates(false);
    EXPECT_TRUE(download->isChecked());
    // Restores the flag so the next steps start from both flags on.
    updater.setAutomaticallyDownloadsUpdates(true);

    // Checking off greys the download option and leaves it and its flag be.
    updaterDefaults.clearRecord();
    // Expects exactly one write, for the check flag; the download flag keeps its true value while
    // greyed.
    check->click();
    EXPECT_FALSE(updater.automaticallyChecksForUpdates());
    EXPECT_FALSE(download->isEnabled());
    EXPECT_TRUE(download->isChecked());
    EXPECT_TRUE(updater.automaticallyDownloadsUpdates());
    ASSERT_EQ(updaterDefaults.writes().size(), 1u);
    EXPECT_EQ(updaterDefaults.writes()[0].key, "automaticallyChecksForUpdates");

    // Turning checks back on enables the download box again, and clicking it writes through to the
    // updater.
    check->click();
    EXPECT_TRUE(download->isEnabled());
    download->click();
    EXPECT_FALSE(updater.automaticallyDownloadsUpdates());
}

TEST_F(SettingsTabsTest, StreamTogglesAndTheirReasons)
{
    preferences.ndiOutputEnabled.set(true);
    build();
    m_window->show();
    auto* ndi = find<QCheckBox>("Enable NDI Out");
    EXPECT_TRUE(ndi->isChecked());
    EXPECT_FALSE(network->ndiStatus()->isVisible());
    EXPECT_FALSE(network->omtStatus()->isVisible());

    // The stream output controller switches the output back off and keeps why.
    preferences.ndiOutputEnabled.set(false);
    // The status label shows the reason text exactly as it was set, angle brackets and ampersand
    // included.
    ndiStatus.set("NDI runtime load failed: <libndi.so> & more: not found");
    EXPECT_FALSE(ndi->isChecked());
    EXPECT_TRUE(network->ndiStatus()->isVisible());
    EXPECT_EQ(network->ndiStatus()->text(), "NDI runtime load failed: <libndi.so> & more: not found");
    EXPECT_FALSE(network->omtStatus()->isVisible());

    // Clearing the reason hides the label.
    ndiStatus.set(std::nullopt);
    EXPECT_FALSE(network->ndiStatus()->isVisible());

    // Each status affects only its own label.
    omtStatus.set("The OMT runtime is missing its send functions.");
    EXPECT_TRUE(network->omtStatus()->isVisible());
}

TEST_F(SettingsTabsTest, TheWheelOverAnUnfocusedMenuIsLeftToTheForm)
{
    controller.setDisplays({studio(), {3, "Left", 1920, 1080}});
    build();
    showActive(*m_window);
    auto* menu = find<QComboBox>("External Display");
    ASSERT_FALSE(menu->hasFocus());
    // Sends one synthetic downward wheel notch (angle delta -120) at the menu's centre and returns
    // whether the menu accepted it.
    auto wheel = [menu] {
        const QPointF at(menu->width() / 2.0, menu->height() / 2.0);
        QWheelEvent event(at, menu->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(menu, &event);
        return event.isAccepted();
    };

    // Left to the parents (a wheel from the window system then scrolls the form).
    EXPECT_FALSE(wheel());
    // Nothing changed: the menu is still on "None", with no writes and no refresh.
    EXPECT_EQ(menu->currentText(), "None");
    EXPECT_TRUE(defaults.writes().empty());
    EXPECT_TRUE(controller.refreshes.empty());

    // With focus the operator means the menu: it moves as usual.
    menu->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(wheel());
    EXPECT_NE(menu->currentText(), "None");
}

}  // namespace
}  // namespace kel::settings::test
