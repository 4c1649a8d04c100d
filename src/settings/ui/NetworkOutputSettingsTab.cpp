/*
 * Builds the Network Output tab as one Streams section with the OMT toggle, its status note, the
 * NDI toggle and its note, in that order. Each toggle is bound to its enable preference. Each note
 * follows its output's failure reason through a subscription held by the tab.
 */
#include "settings/ui/NetworkOutputSettingsTab.h"

#include "preferences/AppPreferences.h"
#include "settings/Binding.h"
#include "settings/ui/rows/InfoRow.h"
#include "settings/ui/rows/ToggleSettingRow.h"

#include <QVBoxLayout>

namespace kel::settings {

namespace {

// An empty reason hides the row and clears its text; a present one shows the row with the text as
// given.
Subscription followStatus(Observable<std::optional<std::string>>& message, InfoRow* row)
{
    return message.subscribe([row](const std::optional<std::string>& text) {
        row->setText(text ? QString::fromStdString(*text) : QString());
        row->setVisible(text.has_value());
    });
}

}  // namespace

NetworkOutputSettingsTab::NetworkOutputSettingsTab(preferences::AppPreferences& preferences, StreamOutputStatus status,
                                                   QWidget* parent)
    : SettingsForm(parent)
{
    QVBoxLayout* streams = addSection(QStringLiteral("Streams"));
    m_omtRow = new ToggleSettingRow(QStringLiteral("Enable OMT Out"),
                                    QStringLiteral("Broadcast the canvas as an OMT video stream."),
                                    bind(preferences.omtOutputEnabled));
    streams->addWidget(m_omtRow);
    // Starts empty; only the status subscription fills it in and sets whether it is shown.
    m_omtStatus = new InfoRow(QString());
    streams->addWidget(m_omtStatus);
    m_ndiRow = new ToggleSettingRow(QStringLiteral("Enable NDI Out"),
                                    QStringLiteral("Broadcast the canvas as an NDI video stream."),
                                    bind(preferences.ndiOutputEnabled));
    streams->addWidget(m_ndiRow);
    m_ndiStatus = new InfoRow(QString());
    streams->addWidget(m_ndiStatus);

    // Stored in the tab so the subscriptions end with it; the status owner must outlive the tab
    // for them to stay valid.
    m_subscriptions.push_back(followStatus(status.omt, m_omtStatus));
    m_subscriptions.push_back(followStatus(status.ndi, m_ndiStatus));
}

}  // namespace kel::settings
