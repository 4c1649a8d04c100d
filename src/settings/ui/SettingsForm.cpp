/*
 * Builds a scroll area whose content widget holds a vertical layout of group-box sections that
 * ends in a stretch. Sections are always inserted just before that stretch, so they stack at the
 * top in the order they were added and the empty space stays at the bottom.
 */
#include "settings/ui/SettingsForm.h"

#include "settings/ui/rows/SettingTexts.h"

#include <QApplication>
#include <QGroupBox>
#include <QVBoxLayout>

namespace kel::settings {

namespace {
constexpr int kSectionSpacing = 8;
constexpr int kContentMargin = 6;
constexpr int kRowSpacing = 2;
constexpr int kSectionMarginX = 10;
constexpr int kSectionMarginY = 4;
}  // namespace

SettingsForm::SettingsForm(QWidget* parent)
    : QScrollArea(parent)
    , m_content(new QWidget)
    , m_sections(new QVBoxLayout(m_content))
{
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The content is resized to the viewport, so its width follows the window and only vertical
    // scrolling is needed.
    setWidgetResizable(true);
    m_sections->setSpacing(kSectionSpacing);
    m_sections->setContentsMargins(kContentMargin, kContentMargin, kContentMargin, kContentMargin);
    // The stretch must stay the last item; `addSection` relies on it.
    m_sections->addStretch(1);
    setWidget(m_content);
    m_content->setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);

    // `focusChanged` is application-wide. The ancestor check makes sure only focus moving inside
    // this form scrolls it.
    QObject::connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now && m_content->isAncestorOf(now))
            ensureWidgetVisible(now);
    });
}

QVBoxLayout* SettingsForm::addSection(const QString& title)
{
    auto* section = new QGroupBox(groupBoxTitle(title));
    auto* layout = new QVBoxLayout(section);
    layOutSection(layout);
    addSection(section);
    return layout;
}

void SettingsForm::layOutSection(QVBoxLayout* rows)
{
    rows->setSpacing(kRowSpacing);
    rows->setContentsMargins(kSectionMarginX, kSectionMarginY, kSectionMarginX, kSectionMarginY);
}

void SettingsForm::addSection(QGroupBox* section)
{
    section->setFocusPolicy(Qt::NoFocus);
    // The section is inserted before the stretch. With two sections and the stretch, `count()` is
    // 3, so the new section goes to index 2.
    m_sections->insertWidget(m_sections->count() - 1, section);
}

}  // namespace kel::settings
