/*
 * Builds a bold title label and a caption subtitle label, stacks them in a vertical layout with no
 * margins, and reads or replaces their texts; the row frame later sets that layout's top margin to
 * align baselines.
 */
#include "settings/ui/rows/SettingDescription.h"

#include "settings/ui/rows/SettingTexts.h"

#include <QLabel>
#include <QVBoxLayout>

namespace kel::settings {

namespace {
constexpr int kDescriptionSpacing = 3;
}  // namespace

SettingDescription::SettingDescription(const QString& title, const QString& subtitle, QWidget* parent)
    : QWidget(parent)
    , m_title(makePlainLabel(title, this))
    , m_subtitle(makeSecondaryCaption(subtitle, this))
{
    // Copies the label's current font so that only the weight changes.
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(kDescriptionSpacing);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_title);
    layout->addWidget(m_subtitle);
}

QString SettingDescription::title() const
{
    return m_title->text();
}

QString SettingDescription::subtitle() const
{
    return m_subtitle->text();
}

void SettingDescription::setSubtitle(const QString& subtitle)
{
    m_subtitle->setText(subtitle);
}

}  // namespace kel::settings
