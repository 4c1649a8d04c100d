/*
 * Builds the sACN tab in three sections: the connection toggles, the DMX mode, personality and
 * zero-mode options, and the start universe and address. Every control is bound to one preference.
 * The numeric rows are limited by the min and max constants on `AppPreferences`. One extra
 * subscription to `sacnMode` greys the start-address row and shows the note beneath it whenever
 * multi-universe mode is chosen.
 */
#include "settings/ui/SACNSettingsTab.h"

#include "preferences/AppPreferences.h"
#include "settings/Binding.h"
#include "settings/ui/EnumMenu.h"
#include "settings/ui/rows/InfoRow.h"
#include "settings/ui/rows/NumericSettingRow.h"
#include "settings/ui/rows/PickerSettingRow.h"
#include "settings/ui/rows/ToggleSettingRow.h"

#include <QVBoxLayout>

namespace kel::settings {

namespace {

constexpr int kMenuWidth = 170;

}  // namespace

SACNSettingsTab::SACNSettingsTab(preferences::AppPreferences& preferences, QWidget* parent)
    : SettingsForm(parent)
{
    using remote::DMXPersonality;
    using remote::SACNMode;

    QVBoxLayout* connection = addSection(QStringLiteral("Connection"));
    // Both toggles are plain bindings; this tab adds no logic of its own to them.
    connection->addWidget(new ToggleSettingRow(QStringLiteral("Enable sACN"),
                                               QStringLiteral("Receive incoming DMX data over the network."),
                                               bind(preferences.sacnEnabled)));
    connection->addWidget(new ToggleSettingRow(QStringLiteral("sACN Smoothing"),
                                               QStringLiteral("Enable this on unreliable or wireless networks"),
                                               bind(preferences.sacnSmoothing)));

    QVBoxLayout* configuration = addSection(QStringLiteral("DMX Configuration"));
    // The order of the pairs is the order of the menu items. Each label maps to the enum value
    // that the binding stores.
    configuration->addWidget(new PickerSettingRow(
        QStringLiteral("Mode"), QStringLiteral("Choose whether channels are mapped to one universe or spread across many."),
        enumMenu<SACNMode>(QStringLiteral("Mode"), kMenuWidth, preferences.sacnMode,
                           {{"Single Universe", SACNMode::singleUniverse}, {"Multi-Universe", SACNMode::multiUniverse}},
                           m_subscriptions)));
    // The subtitle promises smoother 16-bit control. This tab only stores the chosen personality;
    // it does not apply it.
    configuration->addWidget(new PickerSettingRow(
        QStringLiteral("Personality"),
        QStringLiteral("16 Bit channels provide smoother control but require dedicated profiles."),
        enumMenu<DMXPersonality>(QStringLiteral("DMX Personality"), kMenuWidth, preferences.dmxPersonality,
                                 {{"8 Bit (Standard)", DMXPersonality::standard8bit},
                                  {"16 Bit (Intensity Only)", DMXPersonality::intensity16bit},
                                  {"16 Bit (Extended)", DMXPersonality::extended16bit}},
                                 m_subscriptions)));
    configuration->addWidget(new ToggleSettingRow(
        QStringLiteral("Simplified Zero Mode"),
        QStringLiteral("Provide 'sensible' defaults at 0 values, ideal if not using with a dedicated profile."),
        bind(preferences.alternateZeroMode)));

    QVBoxLayout* address = addSection(QStringLiteral("DMX Address"));
    // The range is handed to `NumericSettingRow`, which applies `clampToRange` to the stored value
    // after each change.
    m_startUniverse = new NumericSettingRow(
        QStringLiteral("Start Universe"), QStringLiteral("First universe used for incoming channel data."),
        bindInteger(preferences.sacnStartUniverse),
        NumericRange{preferences::AppPreferences::kSacnStartUniverseMin, preferences::AppPreferences::kSacnStartUniverseMax});
    address->addWidget(m_startUniverse);
    m_startAddress = new NumericSettingRow(
        QStringLiteral("Start Address"), QStringLiteral("Starting DMX address within the first universe."),
        bindInteger(preferences.sacnStartAddress),
        NumericRange{preferences::AppPreferences::kSacnStartAddressMin, preferences::AppPreferences::kSacnStartAddressMax});
    address->addWidget(m_startAddress);
    // The note is created visible. The `sacnMode` subscription decides whether it stays shown.
    m_multiUniverseNote = new InfoRow(QStringLiteral("Start Address is ignored in multi-universe mode."));
    address->addWidget(m_multiUniverseNote);

    // This subscription uses `m_startAddress` and `m_multiUniverseNote`, so it is made only after
    // both exist.
    m_subscriptions.push_back(preferences.sacnMode.subscribe([this](const SACNMode& mode) {
        // Any mode other than `multiUniverse` counts as single: the address row is enabled and the
        // note is hidden.
        const bool multi = mode == SACNMode::multiUniverse;
        m_startAddress->setEnabled(!multi);
        m_multiUniverseNote->setVisible(multi);
    }));
}

}  // namespace kel::settings
