// The updater's dialogs as the user closes them.
#include "app/update/ui/UpdateDialogs.h"

#include "app/update/Updater.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace kel::app {
namespace {

TEST(UpdateDialogsTest, EveryWayOfClosingTheDownloadDialogCancelsOnce)
{
    // Each entry pairs a trace label with one way the user can dismiss the dialog: its Cancel
    // button, the Escape key, or a plain close request of the kind the window's title bar sends.
    const std::pair<const char*, std::function<void(QDialog&)>> ways[] = {
        {"Cancel",
         [](QDialog& dialog) {
             auto* buttons = dialog.findChild<QDialogButtonBox*>();
             // ASSERT_NE inside the lambda returns only from the lambda, so the loop goes on and
             // the cancel count below then reports the failure too.
             ASSERT_NE(buttons, nullptr);
             buttons->button(QDialogButtonBox::Cancel)->click();
         }},
        {"Esc", [](QDialog& dialog) { QTest::keyClick(&dialog, Qt::Key_Escape); }},
        {"title bar", [](QDialog& dialog) { dialog.close(); }},
    };
    for (const auto& [name, close] : ways) {
        SCOPED_TRACE(name);
        UpdateDialogs dialogs;
        int cancels = 0;
        dialogs.setActions([] {}, [&cancels] { ++cancels; });
        // The first call opens the dialog with a negative total. The second call, with a total of
        // 100, must update that same dialog rather than open a new one.
        dialogs.showDownloadProgress(0, -1);
        QDialog* dialog = dialogs.currentDialog();
        ASSERT_NE(dialog, nullptr);
        // The dialog is made the active window so that the key click in the Esc case is delivered
        // to it.
        QApplication::setActiveWindow(dialog);
        dialogs.showDownloadProgress(10, 100);
        ASSERT_EQ(dialogs.currentDialog(), dialog) << "progress updates the dialog showing";

        close(*dialog);
        EXPECT_FALSE(dialog->isVisible());
        // The count must be exactly one, so a way of closing that runs the cancel action twice, or
        // not at all, fails here.
        EXPECT_EQ(cancels, 1);
        // Posted events and deferred deletions run now, before the next iteration builds a fresh
        // UpdateDialogs.
        QApplication::processEvents();
    }
}

TEST(UpdateDialogsTest, TheDownloadEndingClosesItsDialogWithoutCancelling)
{
    UpdateDialogs dialogs;
    int cancels = 0;
    dialogs.setActions([] {}, [&cancels] { ++cancels; });
    const update::UpdateInfo info{*update::SoftwareVersion::parse("1.3.0"), {}, {}, {}, {}};
    dialogs.showDownloadProgress(0, 100);
    QDialog* progress = dialogs.currentDialog();
    // Dismissing the dialog stands for the download ending normally, so the progress dialog goes
    // away without the cancel action.
    dialogs.dismissDownloadProgress();
    dialogs.showDownloaded(info, "/tmp/Kelvarin-Server-1.3.0.tar.gz");
    // Either a null pointer or a hidden dialog passes this check.
    EXPECT_FALSE(progress && progress->isVisible());
    EXPECT_NE(dialogs.currentDialog(), progress);

    // Replaced by another dialog while it shows.
    dialogs.showDownloadProgress(0, 100);
    // A failure dialog that replaces a showing progress dialog must not count as a cancel either.
    dialogs.showFailure("The download failed.", "reason");
    EXPECT_EQ(cancels, 0);
    QApplication::processEvents();
}

}  // namespace
}  // namespace kel::app
