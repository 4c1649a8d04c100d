/*
 * Builds the General tab with two sections. The first is a Preferences section holding one toggle
 * bound to retainStateOnRelaunch. The second is the update section, added whole and kept for the
 * updates() accessor.
 */
#include "settings/ui/GeneralSettingsTab.h"

#include "preferences/AppPreferences.h"
#include "settings/Binding.h"
#include "settings/ui/UpdateSettingsSection.h"
#include "settings/ui/rows/ToggleSettingRow.h"

#include <QVBoxLayout>

namespace kel::settings {

GeneralSettingsTab::GeneralSettingsTab(preferences::AppPreferences& preferences, update::Updater& updater, QWidget* parent)
    : SettingsForm(parent)
    , m_updates(nullptr)
{
    // addSection returns the new section's layout, and the row is added to it directly.
    addSection(QStringLiteral("Preferences"))
        ->addWidget(new ToggleSettingRow(QStringLiteral("Retain State on Launch"),
                                         QStringLiteral("Restore the most recent control values on application launch."),
                                         bind(preferences.retainStateOnRelaunch)));
    // Set after construction starts; m_updates stays null until this line.
    m_updates = new UpdateSettingsSection(updater);
    addSection(m_updates);
}

}  // namespace kel::settings
