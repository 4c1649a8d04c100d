/*
 * Builds the updater's dialogs from one skeleton: a bold title, then optional plain-text body.
 * Each dialog goes through replaceDialog, which cuts the previous dialog's connections before
 * closing it, so its close emits nothing into handlers. The progress dialog is built on the first
 * progress report and then updated in place while its bar lives. Rejecting it clears the bar and
 * calls the cancel action. Its version text is the one stored by the last update-available dialog.
 * The destructor deletes whatever dialog is still current.
 */
#include "app/update/ui/UpdateDialogs.h"

#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace kel::app {

namespace {

// Plain text, so markup inside release notes or failure reasons is shown literally rather than
// rendered.
QLabel* plainLabel(const QString& text, bool bold = false)
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (bold) {
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
    }
    return label;
}

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

}  // namespace

UpdateDialogs::~UpdateDialogs()
{
    // m_dialog is a QPointer, so a dialog already destroyed by WA_DeleteOnClose reads as null here
    // and is not deleted twice.
    delete m_dialog;
}

void UpdateDialogs::setActions(std::function<void()> download, std::function<void()> cancelDownload)
{
    m_download = std::move(download);
    m_cancelDownload = std::move(cancelDownload);
}

QDialog* UpdateDialogs::makeDialog(const QString& title, const QString& text)
{
    auto* dialog = new QDialog;
    // The window title is the same for every dialog; the title argument becomes the bold first
    // label instead.
    dialog->setWindowTitle(QStringLiteral("Software Update"));
    // Closing destroys the dialog and its child widgets, which is what turns m_dialog and
    // m_progress null.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(false);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(plainLabel(title, true));
    if (!text.isEmpty())
        layout->addWidget(plainLabel(text));
    return dialog;
}

void UpdateDialogs::replaceDialog(QDialog* dialog)
{
    if (m_dialog) {
        // disconnect() drops every connection from the old dialog's signals, so closing a progress
        // dialog here does not emit rejected and cancel the download.
        m_dialog->disconnect();
        m_dialog->close();
    }
    m_dialog = dialog;
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void UpdateDialogs::showUpToDate(const update::SoftwareVersion& current)
{
    QDialog* dialog = makeDialog(QStringLiteral("You're up to date."),
                                 QStringLiteral("Kelvarin Server %1 is the newest version available.").arg(q(current.text())));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    dialog->layout()->addWidget(buttons);
    replaceDialog(dialog);
}

void UpdateDialogs::showUpdateAvailable(const update::UpdateInfo& info, const update::SoftwareVersion& current,
                                        const std::optional<std::string>& automaticDownloadFailure)
{
    QDialog* dialog = makeDialog(QStringLiteral("A new version of Kelvarin Server is available."),
                                 QStringLiteral("Kelvarin Server %1 is available; you have %2.")
                                     .arg(q(info.version.text()), q(current.text())));
    if (automaticDownloadFailure)
        dialog->layout()->addWidget(
            plainLabel(QStringLiteral("The automatic download failed: %1").arg(q(*automaticDownloadFailure))));
    auto* notes = new QPlainTextEdit(q(info.releaseNotes));
    notes->setReadOnly(true);
    dialog->layout()->addWidget(notes);
    auto* buttons = new QDialogButtonBox;
    QPushButton* download = buttons->addButton(QStringLiteral("Download"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Later"), QDialogButtonBox::RejectRole);
    // Kept for the progress dialog's title, which is built later without the UpdateInfo.
    m_downloadingVersion = info.version.text();
    // The dialog is the connection's context, so the lambda cannot outlive it; accepting first
    // ends this dialog before the download action runs and may show progress.
    QObject::connect(download, &QPushButton::clicked, dialog, [this, dialog] {
        dialog->accept();
        if (m_download)
            m_download();
    });
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    dialog->layout()->addWidget(buttons);
    replaceDialog(dialog);
}

void UpdateDialogs::showDownloadProgress(std::int64_t received, std::int64_t total)
{
    // Only the first report builds the dialog; later reports only move the bar, as long as it
    // still exists.
    if (!m_progress) {
        QDialog* dialog =
            makeDialog(QStringLiteral("Downloading Kelvarin Server %1\u2026").arg(q(m_downloadingVersion)), {});
        auto* bar = new QProgressBar;
        dialog->layout()->addWidget(bar);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel);
        QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
        // Cancel, Esc and the title bar's close button all reject the dialog,
        // and each of them ends the download.
        QObject::connect(dialog, &QDialog::rejected, dialog, [this] {
            // Cleared here so that neither later reports nor dismissDownloadProgress treat this
            // rejected dialog as the live progress dialog.
            m_progress.clear();
            if (m_cancelDownload)
                m_cancelDownload();
        });
        dialog->layout()->addWidget(buttons);
        replaceDialog(dialog);
        m_progress = bar;
    }
    if (total <= 0) {
        m_progress->setRange(0, 0);  // busy while the size is unknown
    } else {
        // Per mille, so sizes beyond int range fit.
        m_progress->setRange(0, 1000);
        // Computed in 64 bits before narrowing. Example: 3,000,000,000 of 6,000,000,000 bytes
        // gives 3,000,000,000 × 1000 / 6,000,000,000 = 500, a half-full bar.
        m_progress->setValue(static_cast<int>(received * 1000 / total));
    }
}

void UpdateDialogs::dismissDownloadProgress()
{
    // Disconnecting before close keeps the rejected handler from calling the cancel action, so
    // dismissing never aborts a download.
    if (m_progress && m_dialog) {
        m_dialog->disconnect();
        m_dialog->close();
    }
    m_progress.clear();
}

void UpdateDialogs::showDownloaded(const update::UpdateInfo& info, const std::filesystem::path& file)
{
    // Built once and captured by value, so Show in Folder needs nothing else from this call.
    const QString folder = QString::fromStdString(file.parent_path().string());
    QDialog* dialog = makeDialog(
        QStringLiteral("Kelvarin Server %1 has been downloaded.").arg(q(info.version.text())),
        QStringLiteral("%1 is in %2. Its checksum and signature have been verified. Kelvarin never installs or runs "
                       "downloaded files; install it as you install other software on this computer.")
            .arg(QString::fromStdString(file.filename().string()), folder));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    QPushButton* show = buttons->addButton(QStringLiteral("Show in Folder"), QDialogButtonBox::ActionRole);
    // The folder, never the file: nothing downloaded is ever opened.
    QObject::connect(show, &QPushButton::clicked, dialog,
                     [folder] { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); });
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    dialog->layout()->addWidget(buttons);
    replaceDialog(dialog);
}

void UpdateDialogs::showFailure(const std::string& title, const std::string& reason)
{
    QDialog* dialog = makeDialog(q(title), q(reason));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    dialog->layout()->addWidget(buttons);
    replaceDialog(dialog);
}

}  // namespace kel::app
