#include "app/AboutBox.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QLabel>
#include <QVBoxLayout>

namespace kel::app {

QWidget* makeAboutBox()
{
    // Not QMessageBox::about: that box fixes its width to its text, or to its
    // title with room for a bare caption, and a window manager's title bar,
    // with its icon and buttons beside the title, then cuts the title short.
    // A plain window rather than a dialog: a dialog is transient for another
    // window, and a window manager minimises that window along with it.
    auto* box = new QDialog(nullptr, Qt::Window);
    box->setWindowTitle(QStringLiteral("About Kelvarin"));
    auto* text = new QLabel(QStringLiteral("Kelvarin Server\nVersion %1").arg(QStringLiteral(KEL_VERSION)), box);
    text->setTextFormat(Qt::PlainText);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, box);
    QObject::connect(buttons, &QDialogButtonBox::accepted, box, &QDialog::accept);
    auto* layout = new QVBoxLayout(box);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(text);
    layout->addWidget(buttons);
    // The title in a bold caption font, and about two line heights for each
    // of the four things a title bar usually holds beside it (an icon and
    // three buttons).
    QFont caption = box->font();
    caption.setBold(true);
    const QFontMetrics metrics(caption);
    text->setMinimumWidth(metrics.horizontalAdvance(box->windowTitle()) + 8 * metrics.height());
    return box;
}

}  // namespace kel::app
