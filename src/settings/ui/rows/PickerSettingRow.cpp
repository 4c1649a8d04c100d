/*
 * Builds the label block from the title and subtitle, then hands it and the tab's picker to the
 * shared row frame, which lays both out inside this row.
 */
#include "settings/ui/rows/PickerSettingRow.h"

#include "settings/ui/rows/SettingDescription.h"
#include "settings/ui/rows/SettingRowFrame.h"


namespace kel::settings {

PickerSettingRow::PickerSettingRow(const QString& title, const QString& subtitle, QWidget* picker, QWidget* parent)
    : QWidget(parent)
    , m_description(new SettingDescription(title, subtitle, this))
    , m_picker(picker)
{
    makeRowFrame(this, m_description, m_picker);
}

}  // namespace kel::settings
