/*
 * Builds the custom canvas size row. On the left is the description; on the right a control widget
 * holds a width label and field, a separator, and a height label and field. Data flows in two
 * directions. A field's `committed` value is written to its binding. A change to a binding, from
 * this row or from anywhere else such as the preset row, is written back into the matching field.
 * The field therefore ends up showing the stored value rather than what was typed.
 */
#include "settings/ui/rows/CanvasDimensionsSettingRow.h"

#include "platform/ui/LocaleIntegerField.h"
#include "settings/ui/rows/SettingDescription.h"
#include "settings/ui/rows/SettingRowFrame.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>

namespace kel::settings {

namespace {

constexpr int kFieldWidth = 76;
constexpr int kSpacing = 8;

QString translated(const char* key)
{
    // The "kel::settings" context is the one the preset row also uses, so these keys are looked up
    // in the same translation table.
    return QCoreApplication::translate("kel::settings", key);
}

}  // namespace

CanvasDimensionsSettingRow::CanvasDimensionsSettingRow(Binding<std::int64_t> width, Binding<std::int64_t> height,
                                                       QWidget* parent)
    : QWidget(parent)
    , m_width(std::move(width))
    , m_height(std::move(height))
    , m_description(new SettingDescription(QStringLiteral("Custom Canvas Size"),
                                           QStringLiteral("Internal canvas dimensions."), this))
    , m_widthField(new LocaleIntegerField(m_width.get(), this))
    , m_heightField(new LocaleIntegerField(m_height.get(), this))
    , m_separator(new QLabel(this))
{
    // The key keeps its leading line feed (it served baseline alignment
    // elsewhere) so that translation tables find it; it is shown without it,
    // centred between the fields.
    m_separator->setText(translated("\n\u00D7").trimmed());
    m_separator->setTextFormat(Qt::PlainText);
    // The placeholder role draws the separator in a dimmer colour than the labels.
    m_separator->setForegroundRole(QPalette::PlaceholderText);

    // The same translated words are used for the visible labels and for the fields' accessible
    // names, so the two never disagree.
    const QString widthText = translated("Width");
    const QString heightText = translated("Height");
    m_widthField->setFixedWidth(kFieldWidth);
    m_widthField->setAccessibleName(widthText);
    m_heightField->setFixedWidth(kFieldWidth);
    m_heightField->setAccessibleName(heightText);
    auto* widthLabel = new QLabel(widthText, this);
    widthLabel->setTextFormat(Qt::PlainText);
    // Linking each label to its field as its buddy lets a click or mnemonic on the label move
    // focus to that field.
    widthLabel->setBuddy(m_widthField);
    auto* heightLabel = new QLabel(heightText, this);
    heightLabel->setTextFormat(Qt::PlainText);
    heightLabel->setBuddy(m_heightField);

    auto* control = new QWidget(this);
    auto* fields = new QHBoxLayout(control);
    fields->setContentsMargins(0, 0, 0, 0);
    fields->setSpacing(kSpacing);
    // The casts are needed because the initializer list must hold a single pointer type. The list
    // order is the left-to-right order on screen.
    for (QWidget* part : {static_cast<QWidget*>(widthLabel), static_cast<QWidget*>(m_widthField),
                          static_cast<QWidget*>(m_separator), static_cast<QWidget*>(heightLabel),
                          static_cast<QWidget*>(m_heightField)})
        fields->addWidget(part, 0, Qt::AlignVCenter);
    makeRowFrame(this, m_description, control);

    // The typed value is written as it is; any limiting happens where the value is stored.
    QObject::connect(m_widthField, &LocaleIntegerField::committed, this,
                     [this](std::int64_t typed) { m_width.set(typed); });
    QObject::connect(m_heightField, &LocaleIntegerField::committed, this,
                     [this](std::int64_t typed) { m_height.set(typed); });
    // Only changes update the field. The initial value is passed in when the fields are
    // constructed, above.
    m_widthSubscription = m_width.subscribeChanges([this](const std::int64_t& value) { m_widthField->setValue(value); });
    m_heightSubscription =
        m_height.subscribeChanges([this](const std::int64_t& value) { m_heightField->setValue(value); });
}

}  // namespace kel::settings
