/*
 * Builds the "Updates" group box with two toggles. Each toggle is bound to a local `Observable`
 * seeded from the updater. The second argument to `bind` forwards each new value to the matching
 * updater setter. A subscription on the check flag enables the download row only while automatic
 * checking is on.
 */
#include "settings/ui/UpdateSettingsSection.h"

#include "app/update/Updater.h"
#include "settings/Binding.h"
#include "settings/ui/SettingsForm.h"
#include "settings/ui/rows/SettingTexts.h"
#include "settings/ui/rows/ToggleSettingRow.h"

#include <QVBoxLayout>

namespace kel::settings {

UpdateSettingsSection::UpdateSettingsSection(update::Updater& updater, QWidget* parent)
    : QGroupBox(groupBoxTitle(QStringLiteral("Updates")), parent)
    , m_updater(updater)
    , m_checks(updater.automaticallyChecksForUpdates())
    , m_downloads(updater.automaticallyDownloadsUpdates())
    , m_checkRow(new ToggleSettingRow(
          QStringLiteral("Automatically Check for Updates"),
          QStringLiteral("Check for new Kelvarin releases in the background."),
          bind(m_checks, std::function<void(const bool&)>([this](const bool& on) {
                   // The lambda captures `this`. It calls the setter only when the bound value is
                   // set, never while the row is being built.
                   m_updater.setAutomaticallyChecksForUpdates(on);
               })),
          this))
    , m_downloadRow(new ToggleSettingRow(
          QStringLiteral("Automatically Download Updates"),
          QStringLiteral("Download and install signed updates when possible."),
          bind(m_downloads, std::function<void(const bool&)>([this](const bool& on) {
                   m_updater.setAutomaticallyDownloadsUpdates(on);
               })),
          this))
{
    auto* layout = new QVBoxLayout(this);
    SettingsForm::layOutSection(layout);
    layout->addWidget(m_checkRow);
    layout->addWidget(m_downloadRow);
    // The subscription is made after both rows exist, because its callback uses `m_downloadRow`.
    m_enabling = m_checks.subscribe([this](const bool& on) { m_downloadRow->setEnabled(on); });
}

}  // namespace kel::settings
