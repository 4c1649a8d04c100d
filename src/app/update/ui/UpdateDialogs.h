#pragma once

#include "app/update/UpdateUserDriver.h"

#include <QDialog>
#include <QPointer>

#include <functional>

class QProgressBar;

namespace kel::app {

// The updater's dialogs: one non-modal dialog at a time, titled "Software
// Update"; a new one replaces the one showing. Release notes and reasons are
// shown as plain text. [Download] and [Cancel] call the actions given by
// setActions. GUI thread.
class UpdateDialogs final : public update::UpdateUserDriver {
public:
    UpdateDialogs() = default;
    ~UpdateDialogs() override;

    void setActions(std::function<void()> download, std::function<void()> cancelDownload);

    void showUpToDate(const update::SoftwareVersion& current) override;
    void showUpdateAvailable(const update::UpdateInfo& info, const update::SoftwareVersion& current,
                             const std::optional<std::string>& automaticDownloadFailure) override;
    void showDownloadProgress(std::int64_t received, std::int64_t total) override;
    void showDownloaded(const update::UpdateInfo& info, const std::filesystem::path& file) override;
    void showFailure(const std::string& title, const std::string& reason) override;
    void dismissDownloadProgress() override;

    // The dialog showing now, for tests.
    QDialog* currentDialog() const { return m_dialog; }

private:
    QDialog* makeDialog(const QString& title, const QString& text);
    void replaceDialog(QDialog* dialog);

    std::function<void()> m_download;
    std::function<void()> m_cancelDownload;
    QPointer<QDialog> m_dialog;
    QPointer<QProgressBar> m_progress;
    std::string m_downloadingVersion;
};

}  // namespace kel::app
