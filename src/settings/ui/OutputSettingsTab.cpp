/*
 * Builds the Output tab in three sections: canvas size and scaling, output window toggles, and the
 * external display. Most rows are bound directly to preferences. The display menu is driven by the
 * controller instead. When the display list changes, the menu is rebuilt and `showSelection` runs.
 * When the selection or the native-resolution preference changes, only `showSelection` runs.
 * `showSelection` copies the controller's selection into the menu, the row subtitle, the native
 * toggle, the note and the canvas rows' enabled state. A user's pick flows back through
 * `displayChosen`, which writes the preference and asks the controller to refresh.
 */
#include "settings/ui/OutputSettingsTab.h"

#include "preferences/AppPreferences.h"
#include "rendering/model/ExternalDisplayPickerRow.h"
#include "rendering/model/ExternalOutputControlling.h"
#include "settings/Binding.h"
#include "settings/ExternalDisplaySummary.h"
#include "settings/ui/EnumMenu.h"
#include "settings/ui/SettingsComboBox.h"
#include "settings/ui/rows/CanvasDimensionsSettingRow.h"
#include "settings/ui/rows/CanvasPresetSettingRow.h"
#include "settings/ui/rows/InfoRow.h"
#include "settings/ui/rows/PickerSettingRow.h"
#include "settings/ui/rows/SettingDescription.h"
#include "settings/ui/rows/ToggleSettingRow.h"

#include <QSignalBlocker>
#include <QVBoxLayout>

namespace kel::settings {

namespace {

constexpr int kScalingMenuWidth = 170;
constexpr int kDisplayMenuWidth = 220;

// Item data of "None": an invalid QVariant, so it never equals a display id.
QVariant displayItemData(const std::optional<std::uint32_t>& id)
{
    // Every display item stores its id as quint32, so the lookup value built in `showSelection`
    // has the same type as the data stored in `rebuildDisplayMenu`; for example, id 7 becomes a
    // quint32 variant 7 in both places.
    return id ? QVariant::fromValue(static_cast<quint32>(*id)) : QVariant();
}

}  // namespace

OutputSettingsTab::OutputSettingsTab(preferences::AppPreferences& preferences,
                                     rendering::ExternalOutputControlling& controller, QWidget* parent)
    : SettingsForm(parent)
    , m_preferences(preferences)
    , m_controller(controller)
{
    using rendering::OutputScalingMode;

    QVBoxLayout* canvas = addSection(QStringLiteral("Canvas & Scaling"));
    // The preset row and the size row each get their own bindings to the same width and height
    // preferences. They stay in step only through those preferences, never by calling each other.
    m_presetRow = new CanvasPresetSettingRow(bindInteger(preferences.canvasWidth), bindInteger(preferences.canvasHeight));
    canvas->addWidget(m_presetRow);
    m_sizeRow =
        new CanvasDimensionsSettingRow(bindInteger(preferences.canvasWidth), bindInteger(preferences.canvasHeight));
    canvas->addWidget(m_sizeRow);
    // `enumMenu` adds its subscription to `m_subscriptions`, which is held for the life of the tab
    // alongside the display subscriptions below.
    auto* scaling = enumMenu<OutputScalingMode>(QStringLiteral("Scaling Mode"), kScalingMenuWidth,
                                                preferences.outputScalingMode,
                                                {{"Fit (Letterbox)", OutputScalingMode::fit},
                                                 {"Fill (Crop)", OutputScalingMode::fill},
                                                 {"Stretch", OutputScalingMode::stretch}},
                                                m_subscriptions);
    canvas->addWidget(new PickerSettingRow(QStringLiteral("Scaling Mode"),
                                           QStringLiteral("How the canvas is mapped onto the output display."),
                                           scaling));

    QVBoxLayout* window = addSection(QStringLiteral("Output Window"));
    window->addWidget(new ToggleSettingRow(QStringLiteral("Always On Top"),
                                           QStringLiteral("Keep the output window above other applications."),
                                           bind(preferences.outputWindowAlwaysOnTop)));
    window->addWidget(
        new ToggleSettingRow(QStringLiteral("Show Debug Statistics"),
                             QStringLiteral("Display statistics in the output window (never on external displays)."),
                             bind(preferences.showStatistics)));

    QVBoxLayout* external = addSection(QStringLiteral("External Display"));
    // The constructor adds no items to this menu; they are added only by `rebuildDisplayMenu` in
    // the display-list callback below.
    m_displayMenu = new SettingsComboBox(QStringLiteral("External Display"), kDisplayMenuWidth);
    // The subtitle starts from the controller's current selection; `showSelection` replaces it
    // after every later change.
    m_displayRow = new PickerSettingRow(QStringLiteral("External Display"), externalDisplaySummary(), m_displayMenu);
    external->addWidget(m_displayRow);
    m_nativeRow = new ToggleSettingRow(
        QStringLiteral("Use Native Resolution of External Display"),
        QStringLiteral("Keep canvas size matched to selected display while external output is active."),
        bind(preferences.useExternalDisplayNativeResolution));
    external->addWidget(m_nativeRow);
    m_noDisplayNote = new InfoRow(QStringLiteral("No external display selected."));
    external->addWidget(m_noDisplayNote);

    // `activated` is emitted only for a user's choice, including re-choosing the current item. The
    // programmatic index changes in `showSelection` therefore never write the preference.
    QObject::connect(m_displayMenu, &QComboBox::activated, this, [this](int index) { displayChosen(index); });
    // The rebuild leaves the menu at "None", so `showSelection` must run after it to restore the
    // selected item.
    m_subscriptions.push_back(m_controller.externalDisplays().subscribe([this](const auto&) {
        rebuildDisplayMenu();
        showSelection();
    }));
    // A change of selection alone leaves the item list as it is, so no rebuild is needed.
    m_subscriptions.push_back(m_controller.selectedDisplayID().subscribe([this](const auto&) { showSelection(); }));
    // This toggle decides whether the canvas rows are locked, so a change to it re-runs the
    // enabling logic.
    m_subscriptions.push_back(
        preferences.useExternalDisplayNativeResolution.subscribe([this](const bool&) { showSelection(); }));
}

QString OutputSettingsTab::externalDisplaySummary() const
{
    return QString::fromStdString(externalDisplaySummaryFor(m_controller.selectedDisplay()));
}

void OutputSettingsTab::rebuildDisplayMenu()
{
    // Signals stay quiet while the items are replaced. The current index is set afterwards, by
    // `showSelection`.
    const QSignalBlocker blocker(m_displayMenu);
    m_displayMenu->clear();
    // "None" is always item 0, which `showSelection` falls back to when no display is selected or
    // the selected one is not listed.
    m_displayMenu->addItem(QStringLiteral("None"), displayItemData(std::nullopt));
    for (const auto& display : m_controller.externalDisplays().get()) {
        const auto row = rendering::externalDisplayPickerRow(display);
        m_displayMenu->addItem(QString::fromStdString(row.label), displayItemData(row.id));
    }
}

void OutputSettingsTab::showSelection()
{
    const auto selected = m_controller.selectedDisplay();
    {
        const QSignalBlocker blocker(m_displayMenu);
        // A selected display missing from the menu makes `indexOfData` return -1, which is shown
        // as "None". For example, if the controller selects id 5 but the list holds only id 3, the
        // index is -1 and the menu shows item 0.
        const int index = selected ? m_displayMenu->indexOfData(displayItemData(selected->id)) : 0;
        m_displayMenu->setCurrentIndex(index < 0 ? 0 : index);
    }
    m_displayRow->description()->setSubtitle(externalDisplaySummary());
    m_nativeRow->setEnabled(selected.has_value());
    m_noDisplayNote->setVisible(!selected.has_value());
    // The lock needs both conditions. With the native option on but no display selected,
    // `canvasLocked` is false and both canvas rows stay editable.
    const bool canvasLocked = selected.has_value() && m_preferences.useExternalDisplayNativeResolution.get();
    m_presetRow->setEnabled(!canvasLocked);
    m_sizeRow->setEnabled(!canvasLocked);
}

void OutputSettingsTab::displayChosen(int index)
{
    // Read the id first: the refresh below may rebuild the items.
    const QVariant data = m_displayMenu->itemData(index);
    std::optional<std::uint32_t> id;
    // The "None" item's invalid variant leaves `id` empty, so choosing "None" clears the stored
    // preference.
    if (data.isValid())
        id = data.value<quint32>();
    m_preferences.preferredExternalDisplayID.set(id);
    // The menu is not updated here. It changes only when the controller's observables notify and
    // `showSelection` runs, so it shows what the controller selects, which may differ from the
    // stored choice.
    m_controller.refreshExternalDisplays();
}

}  // namespace kel::settings
