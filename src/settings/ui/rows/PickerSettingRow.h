#pragma once

#include <QWidget>

namespace kel::settings {

class SettingDescription;

// A settings row whose control is a picker made by the tab (usually a menu of
// a fixed width with its accessible name set), used unchanged and aligned to
// the top of the row. GUI thread; the row takes ownership of the picker.
class PickerSettingRow : public QWidget {
    Q_OBJECT

public:
    PickerSettingRow(const QString& title, const QString& subtitle, QWidget* picker, QWidget* parent = nullptr);

    SettingDescription* description() const { return m_description; }
    QWidget* picker() const { return m_picker; }

private:
    SettingDescription* m_description;
    QWidget* m_picker;
};

}  // namespace kel::settings
