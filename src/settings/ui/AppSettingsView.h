#pragma once

#include "settings/SettingsTab.h"

#include <QWidget>

class QTabWidget;

namespace kel::app {
class AppPreferences;
}

namespace kel::settings {

// The "Settings" window: four tabs (General, Output, Network Output, sACN)
// in a fixed 560 × 500 frame, opening on General. It changes preferences
// only by assigning their properties. The tabs are still empty. GUI thread
// only; the window registry owns the window, the preferences outlive it.
class AppSettingsView final : public QWidget {
public:
    static constexpr int kWidth = 560;
    static constexpr int kHeight = 500;

    explicit AppSettingsView(app::AppPreferences& preferences, QWidget* parent = nullptr);

    SettingsTab selectedTab() const;
    void selectTab(SettingsTab tab);

    QTabWidget* tabs() const { return m_tabs; }

private:
    app::AppPreferences& m_preferences;
    QTabWidget* m_tabs;
};

}  // namespace kel::settings
