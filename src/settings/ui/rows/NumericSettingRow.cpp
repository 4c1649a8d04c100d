/*
 * Builds a titled numeric row with a fixed-width integer field bound to a value and a range. A
 * committed entry is written to the binding. Each change is shown in the field, and then the
 * stored value is replaced by the result of `clampToRange`.
 */
#include "settings/ui/rows/NumericSettingRow.h"

#include "platform/ui/LocaleIntegerField.h"
#include "settings/ui/rows/SettingDescription.h"
#include "settings/ui/rows/SettingRowFrame.h"


namespace kel::settings {

namespace {
constexpr int kNumericFieldWidth = 84;
}  // namespace

NumericSettingRow::NumericSettingRow(const QString& title, const QString& subtitle, Binding<std::int64_t> value,
                                     NumericRange range, QWidget* parent)
    : QWidget(parent)
    , m_value(std::move(value))
    , m_range(range)
    , m_description(new SettingDescription(title, subtitle, this))
    , m_field(new LocaleIntegerField(m_value.get(), this))
{
    m_field->setFixedWidth(kNumericFieldWidth);
    m_field->setAccessibleName(title);
    makeRowFrame(this, m_description, m_field);

    QObject::connect(m_field, &LocaleIntegerField::committed, this, [this](std::int64_t typed) { m_value.set(typed); });
    m_subscription = m_value.subscribeChanges([this](const std::int64_t& current) {
        m_field->setValue(current);
        // The field first shows the raw value, then clamping stores the limited value. For a range
        // of 1 to 512, a typed 600 is shown first and then replaced by whatever `clampToRange`
        // returns for it.
        clampValue();
    });
}

void NumericSettingRow::clampValue()
{
    m_value.set(clampToRange(m_value.get(), m_range));
}

}  // namespace kel::settings
