#pragma once

#include "platform/Observable.h"
#include "settings/Binding.h"
#include "settings/NumericRange.h"

#include <QWidget>

#include <cstdint>

namespace kel {
class LocaleIntegerField;
}

namespace kel::settings {

class SettingDescription;

// A settings row with a whole number kept inside a range: the label block,
// then a number field 84 wide (its accessible name the title). A typed number
// is assigned when editing finishes. Every later change of the bound value,
// whoever made it, is written back brought to the nearest bound, so a value
// out of range changes once more and the chain ends with an equal write. GUI
// thread; the bound value outlives the row.
class NumericSettingRow final : public QWidget {
    Q_OBJECT

public:
    NumericSettingRow(const QString& title, const QString& subtitle, Binding<std::int64_t> value, NumericRange range,
                      QWidget* parent = nullptr);

    SettingDescription* description() const { return m_description; }
    LocaleIntegerField* field() const { return m_field; }

private:
    void clampValue();

    Binding<std::int64_t> m_value;
    NumericRange m_range;
    SettingDescription* m_description;
    LocaleIntegerField* m_field;
    Subscription m_subscription;
};

}  // namespace kel::settings
