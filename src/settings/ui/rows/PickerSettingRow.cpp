#include "settings/ui/rows/PickerSettingRow.h"

#include "settings/ui/rows/SettingDescription.h"
#include "settings/ui/rows/SettingRowFrame.h"

#include <QHBoxLayout>

namespace kel::settings {

PickerSettingRow::PickerSettingRow(const QString& title, const QString& subtitle, QWidget* picker, QWidget* parent)
    : QWidget(parent)
    , m_description(new SettingDescription(title, subtitle, this))
    , m_picker(picker)
{
    makeRowFrame(this, m_description)->addWidget(m_picker, 0, Qt::AlignTop);
}

}  // namespace kel::settings
