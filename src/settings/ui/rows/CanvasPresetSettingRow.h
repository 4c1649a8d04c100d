#pragma once

#include "platform/Observable.h"
#include "settings/Binding.h"
#include "settings/CanvasPreset.h"
#include "settings/ui/rows/PickerSettingRow.h"

#include <cstdint>

namespace kel::settings {

class SettingsComboBox;

// "Resolution": a menu of the named canvas sizes ("1080 HD", "4K", "DCI 4K",
// "Custom") kept in step with the bound size. Choosing a preset writes its
// width, then its height; a size changed by anyone moves the menu to the
// matching preset or to "Custom". "Custom" writes nothing. The menu's choice
// is the row's own state, worked out again each time the row comes into view.
// GUI thread; the bound values outlive the row.
class CanvasPresetSettingRow final : public PickerSettingRow {
    Q_OBJECT

public:
    using Preset = CanvasPreset;

    CanvasPresetSettingRow(Binding<std::int64_t> width, Binding<std::int64_t> height, QWidget* parent = nullptr);

    Preset selectedPreset() const { return m_selectedPreset; }
    SettingsComboBox* menu() const { return m_menu; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void setSelectedPreset(Preset preset);
    void applyPreset();
    void detectPreset();
    void sizeChanged();

    Binding<std::int64_t> m_width;
    Binding<std::int64_t> m_height;
    SettingsComboBox* m_menu;
    Preset m_selectedPreset = Preset::custom;
    // True while applyPreset writes: the row then ignores its own size
    // changes, so it never sees one preset's width with another's height.
    bool m_applying = false;
    Subscription m_widthSubscription;
    Subscription m_heightSubscription;
};

}  // namespace kel::settings
