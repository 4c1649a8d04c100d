#pragma once

#include "platform/Observable.h"
#include "settings/StreamOutputStatus.h"
#include "settings/ui/SettingsForm.h"

#include <vector>

namespace kel::preferences {
class AppPreferences;
}

namespace kel::settings {

class InfoRow;
class ToggleSettingRow;

// The Network Output tab: the OMT and NDI outputs, each with a note beneath
// its toggle that shows why it could not start (while the stream output
// controller keeps a reason). The toggles follow the preferences, so an
// output switched back off by the controller shows as off at once. GUI
// thread; the preferences and the status owner outlive it.
class NetworkOutputSettingsTab final : public SettingsForm {
    Q_OBJECT

public:
    NetworkOutputSettingsTab(preferences::AppPreferences& preferences, StreamOutputStatus status, QWidget* parent = nullptr);

    ToggleSettingRow* omtRow() const { return m_omtRow; }
    ToggleSettingRow* ndiRow() const { return m_ndiRow; }
    InfoRow* omtStatus() const { return m_omtStatus; }
    InfoRow* ndiStatus() const { return m_ndiStatus; }

private:
    ToggleSettingRow* m_omtRow;
    InfoRow* m_omtStatus;
    ToggleSettingRow* m_ndiRow;
    InfoRow* m_ndiStatus;
    std::vector<Subscription> m_subscriptions;
};

}  // namespace kel::settings
