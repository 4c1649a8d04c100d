#pragma once

#include "platform/Observable.h"
#include "settings/Binding.h"

#include <QWidget>

class QCheckBox;

namespace kel::settings {

class SettingDescription;

// A settings row with an on/off value: the label block on the leading side,
// a check box (its accessible name the title) on the trailing side. A click
// assigns the binding; a change made elsewhere moves the check box without
// writing back. GUI thread; the bound value outlives the row.
class ToggleSettingRow final : public QWidget {
    Q_OBJECT

public:
    ToggleSettingRow(const QString& title, const QString& subtitle, Binding<bool> isOn, QWidget* parent = nullptr);

    SettingDescription* description() const { return m_description; }
    QCheckBox* checkBox() const { return m_checkBox; }

private:
    void show(bool on);

    Binding<bool> m_isOn;
    SettingDescription* m_description;
    QCheckBox* m_checkBox;
    Subscription m_subscription;
};

}  // namespace kel::settings
