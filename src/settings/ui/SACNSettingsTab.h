#pragma once

#include "platform/Observable.h"
#include "settings/ui/SettingsForm.h"

#include <vector>

namespace kel::preferences {
class AppPreferences;
}

namespace kel::settings {

class InfoRow;
class NumericSettingRow;

// The sACN tab: reception, the DMX layout and the start address. "Start
// Address" is greyed, with a note beneath it, while the mode spreads
// channels over many universes. GUI thread; the preferences outlive it.
class SACNSettingsTab final : public SettingsForm {
    Q_OBJECT

public:
    explicit SACNSettingsTab(preferences::AppPreferences& preferences, QWidget* parent = nullptr);

    NumericSettingRow* startUniverseRow() const { return m_startUniverse; }
    NumericSettingRow* startAddressRow() const { return m_startAddress; }
    InfoRow* multiUniverseNote() const { return m_multiUniverseNote; }

private:
    NumericSettingRow* m_startUniverse;
    NumericSettingRow* m_startAddress;
    InfoRow* m_multiUniverseNote;
    std::vector<Subscription> m_subscriptions;
};

}  // namespace kel::settings
