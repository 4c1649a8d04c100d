/*
 * Builds a check box row bound to an on/off value: the box starts at the binding's current value,
 * user clicks write the binding, and change notifications from the binding move the box.
 */
#include "settings/ui/rows/ToggleSettingRow.h"

#include "settings/ui/rows/SettingDescription.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QSignalBlocker>

namespace kel::settings {

namespace {
constexpr int kToggleSpacing = 12;
constexpr int kToggleVerticalMargin = 2;
}  // namespace

ToggleSettingRow::ToggleSettingRow(const QString& title, const QString& subtitle, Binding<bool> isOn, QWidget* parent)
    : QWidget(parent)
    , m_isOn(std::move(isOn))
    , m_description(new SettingDescription(title, subtitle, this))
    , m_checkBox(new QCheckBox(this))
{
    m_checkBox->setAccessibleName(title);
    auto* layout = new QHBoxLayout(this);
    layout->setSpacing(kToggleSpacing);
    layout->setContentsMargins(0, kToggleVerticalMargin, 0, kToggleVerticalMargin);
    layout->addWidget(m_description, 1, Qt::AlignTop);
    layout->addWidget(m_checkBox, 0, Qt::AlignTop);

    show(m_isOn.get());
    // clicked is emitted only by user interaction, not by setChecked, so showing a value never
    // writes it back.
    QObject::connect(m_checkBox, &QCheckBox::clicked, this, [this](bool checked) { m_isOn.set(checked); });
    m_subscription = m_isOn.subscribeChanges([this](const bool& on) { show(on); });
}

void ToggleSettingRow::show(bool on)
{
    // The blocker also silences toggled and stateChanged while the box is set from the binding.
    const QSignalBlocker blocker(m_checkBox);
    m_checkBox->setChecked(on);
}

}  // namespace kel::settings
