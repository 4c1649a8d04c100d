#include "settings/ui/AppSettingsView.h"

#include <QTabWidget>
#include <QVBoxLayout>

namespace kel::settings {

namespace {

QString tabTitle(SettingsTab tab)
{
    switch (tab) {
    case SettingsTab::general:
        return QStringLiteral("General");
    case SettingsTab::output:
        return QStringLiteral("Output");
    case SettingsTab::networkOutput:
        return QStringLiteral("Network Output");
    case SettingsTab::sacn:
        return QStringLiteral("sACN");
    }
    return {};
}

}  // namespace

AppSettingsView::AppSettingsView(app::AppPreferences& preferences, QWidget* parent)
    : QWidget(parent)
    , m_preferences(preferences)
    , m_tabs(new QTabWidget(this))
{
    setWindowTitle(QStringLiteral("Settings"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->addWidget(m_tabs);
    for (SettingsTab tab : kSettingsTabs)
        m_tabs->addTab(new QWidget(m_tabs), tabTitle(tab));
    selectTab(SettingsTab::general);
    setFixedSize(kWidth, kHeight);
}

SettingsTab AppSettingsView::selectedTab() const
{
    return kSettingsTabs[static_cast<std::size_t>(m_tabs->currentIndex())];
}

void AppSettingsView::selectTab(SettingsTab tab)
{
    m_tabs->setCurrentIndex(static_cast<int>(tab));
}

}  // namespace kel::settings
