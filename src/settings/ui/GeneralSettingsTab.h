#pragma once

#include "settings/ui/SettingsForm.h"

namespace kel::preferences {
class AppPreferences;
}
namespace kel::update {
class Updater;
}

namespace kel::settings {

class UpdateSettingsSection;

// The General tab: "Preferences" (retaining control values across launches)
// and the "Updates" section. GUI thread; the preferences and the updater
// outlive it.
class GeneralSettingsTab final : public SettingsForm {
    Q_OBJECT

public:
    GeneralSettingsTab(preferences::AppPreferences& preferences, update::Updater& updater, QWidget* parent = nullptr);

    UpdateSettingsSection* updates() const { return m_updates; }

private:
    UpdateSettingsSection* m_updates;
};

}  // namespace kel::settings
