/*
 * Checks the settings window as a whole, built over the fixture's preferences, fake output
 * controller, feedless updater and stream status. The tests cover its opening size, tab and focus,
 * and that visiting each tab writes to neither store and requests no refresh. They also check that
 * Tab and the arrow keys move focus and selection in a fixed order.
 */
#include "settings/ui/AppSettingsView.h"
#include "platform/ui/LocaleIntegerField.h"
#include "SettingsFixture.h"

#include <QCheckBox>
#include <QTabBar>
#include <QTabWidget>

namespace kel::settings::test {
namespace {

class AppSettingsViewTest : public SettingsFixture {
protected:
    // Base classes are built before members, so the fixture's preferences, controller, updater and
    // status objects already exist when the view is constructed here.
    AppSettingsView view{preferences, controller, updater, streamStatus()};
};

TEST_F(AppSettingsViewTest, OpensOnGeneralWithTheTabBarFocusedAndASymbolPerTab)
{
    showActive(view);
    EXPECT_EQ(view.size(), QSize(560, 500));
    EXPECT_EQ(view.selectedTab(), SettingsTab::general);
    EXPECT_EQ(QApplication::focusWidget(), view.tabs()->tabBar());
    // ASSERT rather than EXPECT, because with a different tab count the icon loop below would
    // check the wrong set of tabs.
    ASSERT_EQ(view.tabs()->count(), 4);
    // The tab's text is streamed into a failure, so a tab without an icon names itself.
    for (int i = 0; i < view.tabs()->count(); ++i)
        EXPECT_FALSE(view.tabs()->tabIcon(i).isNull()) << view.tabs()->tabText(i).toStdString();
}

TEST_F(AppSettingsViewTest, VisitingEveryTabStoresNothing)
{
    // With one display reported, tabs that list displays have an entry while they are visited, and
    // still nothing may be stored or refreshed.
    controller.setDisplays({studio()});
    showActive(view);
    for (SettingsTab tab : kSettingsTabs) {
        view.selectTab(tab);
        // Lets any queued reactions to the switch run before the records are checked below.
        QApplication::processEvents();
        EXPECT_EQ(view.selectedTab(), tab);
    }
    // Both stores' records and the controller's refresh list must stay empty, because only showing
    // a tab must never assign, write or refresh.
    EXPECT_TRUE(defaults.writes().empty());
    EXPECT_TRUE(updaterDefaults.writes().empty());
    EXPECT_TRUE(controller.refreshes.empty());
}

// The keyboard alone: one Tab from the tab bar reaches a tab's first row,
// and the rows follow in reading order.
TEST_F(AppSettingsViewTest, TabGoesFromTheTabBarThroughTheRowsInReadingOrder)
{
    // A row that is greyed out takes no keyboard focus, and the sACN case's press count depends on
    // it.
    preferences.sacnMode.set(remote::SACNMode::multiUniverse);  // "Start Address" greyed
    showActive(view);
    struct Case {
        SettingsTab tab;
        // The number of Tab presses made from the tab bar.
        int tabs;
        const char* reached;
    };
    const Case cases[] = {
        {SettingsTab::general, 1, "Retain State on Launch"},
        {SettingsTab::general, 2, "Automatically Check for Updates"},
        {SettingsTab::output, 1, "Resolution Preset"},
        {SettingsTab::output, 2, "Width"},
        {SettingsTab::networkOutput, 1, "Enable OMT Out"},
        {SettingsTab::networkOutput, 2, "Enable NDI Out"},
        {SettingsTab::sacn, 1, "Enable sACN"},
        {SettingsTab::sacn, 6, "Start Universe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reached);
        view.selectTab(c.tab);
        // Focus goes back to the tab bar for each case, so the presses count from there and not
        // from where the previous case stopped.
        view.tabs()->tabBar()->setFocus(Qt::OtherFocusReason);
        // Each press goes to whatever widget holds focus now, so focus moves on from the previous
        // stop.
        for (int i = 0; i < c.tabs; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        // Stops the case here, so the next line never dereferences a null focus widget.
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_EQ(QApplication::focusWidget()->accessibleName(), c.reached);
    }
}

TEST_F(AppSettingsViewTest, ArrowKeysOnTheTabBarSwitchTabs)
{
    showActive(view);
    // One Right press moves on one tab. Three presses from general reach sacn, the fourth of the
    // four tabs.
    QTest::keyClick(view.tabs()->tabBar(), Qt::Key_Right);
    EXPECT_EQ(view.selectedTab(), SettingsTab::output);
    QTest::keyClick(view.tabs()->tabBar(), Qt::Key_Right);
    QTest::keyClick(view.tabs()->tabBar(), Qt::Key_Right);
    EXPECT_EQ(view.selectedTab(), SettingsTab::sacn);
}

}  // namespace
}  // namespace kel::settings::test
