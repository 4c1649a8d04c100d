/*
 * Builds the settings window: a margined layout holding one tab widget, with the four tabs added
 * in SettingsTab order. Because of that order, a tab's index equals its enum value, which
 * selectTab, selectedTab and updateTabIcons rely on. Icons are drawn in the palette's text colour
 * and redrawn whenever the palette changes.
 */
#include "settings/ui/AppSettingsView.h"

#include "platform/ui/SystemSymbols.h"
#include "settings/ui/GeneralSettingsTab.h"
#include "settings/ui/NetworkOutputSettingsTab.h"
#include "settings/ui/OutputSettingsTab.h"
#include "settings/ui/SACNSettingsTab.h"

#include <QEvent>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

namespace kel::settings {

namespace {

constexpr int kMargin = 20;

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
    // Reached only by a value outside the enumerators; it gives an empty title.
    return {};
}

SystemSymbol tabSymbol(SettingsTab tab)
{
    switch (tab) {
    case SettingsTab::general:
        return SystemSymbol::gear;
    case SettingsTab::output:
        return SystemSymbol::display;
    case SettingsTab::networkOutput:
        return SystemSymbol::network;
    case SettingsTab::sacn:
        return SystemSymbol::connectedPoints;
    }
    return SystemSymbol::gear;
}

}  // namespace

AppSettingsView::AppSettingsView(preferences::AppPreferences& preferences, rendering::ExternalOutputControlling& externalOutput,
                                 update::Updater& updater, StreamOutputStatus streamStatus, QWidget* parent)
    : QWidget(parent)
    , m_tabs(new QTabWidget(this))
{
    setWindowTitle(QStringLiteral("Settings"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    layout->addWidget(m_tabs);

    // Made in tab order, so that the focus chain runs from the tab bar
    // through each tab's rows in reading order.
    m_general = new GeneralSettingsTab(preferences, updater);
    m_tabs->addTab(m_general, tabTitle(SettingsTab::general));
    m_output = new OutputSettingsTab(preferences, externalOutput);
    m_tabs->addTab(m_output, tabTitle(SettingsTab::output));
    m_networkOutput = new NetworkOutputSettingsTab(preferences, streamStatus);
    m_tabs->addTab(m_networkOutput, tabTitle(SettingsTab::networkOutput));
    m_sacn = new SACNSettingsTab(preferences);
    m_tabs->addTab(m_sacn, tabTitle(SettingsTab::sacn));
    updateTabIcons();

    // Without a strong focus policy the tab bar could not take the keyboard focus given to it
    // below.
    m_tabs->tabBar()->setFocusPolicy(Qt::StrongFocus);
    selectTab(SettingsTab::general);
    setFixedSize(kWidth, kHeight);
    // Focused last, after the tabs and the fixed size are in place, so the window opens with the
    // tab bar focused.
    m_tabs->tabBar()->setFocus(Qt::OtherFocusReason);
}

SettingsTab AppSettingsView::selectedTab() const
{
    // The current index is mapped back through kSettingsTabs; for example, index 2 gives
    // networkOutput.
    return kSettingsTabs[static_cast<std::size_t>(m_tabs->currentIndex())];
}

void AppSettingsView::selectTab(SettingsTab tab)
{
    // Works only while tabs are added in enum order.
    m_tabs->setCurrentIndex(static_cast<int>(tab));
}

void AppSettingsView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Redrawn on a palette change, such as a switch between light and dark, so the symbols keep
    // the text colour.
    if (event->type() == QEvent::PaletteChange)
        updateTabIcons();
}

void AppSettingsView::updateTabIcons()
{
    // The tint is read from the current palette at each call.
    const QColor tint = palette().color(QPalette::WindowText);
    for (SettingsTab tab : kSettingsTabs)
        m_tabs->setTabIcon(static_cast<int>(tab), symbolIcon(tabSymbol(tab), tint));
}

}  // namespace kel::settings
