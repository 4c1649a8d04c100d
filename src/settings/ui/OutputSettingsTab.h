#pragma once

#include "platform/Observable.h"
#include "settings/ui/SettingsForm.h"

#include <QString>

#include <vector>

namespace kel::preferences {
class AppPreferences;
}
namespace kel::rendering {
class ExternalOutputControlling;
}

namespace kel::settings {

class CanvasDimensionsSettingRow;
class CanvasPresetSettingRow;
class InfoRow;
class PickerSettingRow;
class SettingsComboBox;
class ToggleSettingRow;

// The Output tab: canvas size and scaling, the output window's options, and
// the external display with its native-resolution option.
//
// The display menu shows the display the controller has selected (not the
// stored preference, so an unplugged display shows "None"). Choosing an
// item writes `preferredExternalDisplayID` on the preferences, then asks the
// controller to refresh, always in that order. While the canvas follows a
// selected display's native size, both canvas rows are greyed.
//
// GUI thread; the preferences and the controller outlive it.
class OutputSettingsTab final : public SettingsForm {
    Q_OBJECT

public:
    OutputSettingsTab(preferences::AppPreferences& preferences, rendering::ExternalOutputControlling& controller,
                      QWidget* parent = nullptr);

    // The display row's subtitle for the controller's current selection.
    QString externalDisplaySummary() const;

    CanvasPresetSettingRow* presetRow() const { return m_presetRow; }
    CanvasDimensionsSettingRow* sizeRow() const { return m_sizeRow; }
    PickerSettingRow* displayRow() const { return m_displayRow; }
    SettingsComboBox* displayMenu() const { return m_displayMenu; }
    ToggleSettingRow* nativeResolutionRow() const { return m_nativeRow; }
    InfoRow* noDisplayNote() const { return m_noDisplayNote; }

private:
    void rebuildDisplayMenu();
    void showSelection();
    void displayChosen(int index);

    preferences::AppPreferences& m_preferences;
    rendering::ExternalOutputControlling& m_controller;
    CanvasPresetSettingRow* m_presetRow;
    CanvasDimensionsSettingRow* m_sizeRow;
    PickerSettingRow* m_displayRow;
    SettingsComboBox* m_displayMenu;
    ToggleSettingRow* m_nativeRow;
    InfoRow* m_noDisplayNote;
    std::vector<Subscription> m_subscriptions;
};

}  // namespace kel::settings
