#pragma once

#include <array>

namespace kel::settings {

// The tabs of the settings window, in display order.
enum class SettingsTab {
    general,
    output,
    networkOutput,
    sacn,
};

inline constexpr std::array<SettingsTab, 4> kSettingsTabs{SettingsTab::general, SettingsTab::output,
                                                          SettingsTab::networkOutput, SettingsTab::sacn};

}  // namespace kel::settings
