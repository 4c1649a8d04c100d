#pragma once

#include "settings/SettingsTab.h"
#include "settings/StreamOutputStatus.h"

#include <QWidget>

class QTabWidget;

namespace kel::preferences {
class AppPreferences;
}
namespace kel::rendering {
class ExternalOutputControlling;
}
namespace kel::update {
class Updater;
}

namespace kel::settings {

class GeneralSettingsTab;
class NetworkOutputSettingsTab;
class OutputSettingsTab;
class SACNSettingsTab;

// The "Settings" window: four tabs (General, Output, Network Output, sACN),
// each with its symbol, in a fixed 560 × 500 frame, opening on General with
// the tab bar focused. Every row edits a preference, the external display
// choice or an automatic-update option of the objects it is given, and
// follows their changes while it is open; the window keeps no model of its
// own. The selected tab is never stored.
//
// GUI thread only. The window registry owns the window and destroys it
// before the objects it shows.
class AppSettingsView final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = 560;
    static constexpr int kHeight = 500;

    AppSettingsView(preferences::AppPreferences& preferences, rendering::ExternalOutputControlling& externalOutput,
                    update::Updater& updater, StreamOutputStatus streamStatus, QWidget* parent = nullptr);

    SettingsTab selectedTab() const;
    void selectTab(SettingsTab tab);

    QTabWidget* tabs() const { return m_tabs; }
    GeneralSettingsTab* generalTab() const { return m_general; }
    OutputSettingsTab* outputTab() const { return m_output; }
    NetworkOutputSettingsTab* networkOutputTab() const { return m_networkOutput; }
    SACNSettingsTab* sacnTab() const { return m_sacn; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void updateTabIcons();

    QTabWidget* m_tabs;
    GeneralSettingsTab* m_general;
    OutputSettingsTab* m_output;
    NetworkOutputSettingsTab* m_networkOutput;
    SACNSettingsTab* m_sacn;
};

}  // namespace kel::settings
