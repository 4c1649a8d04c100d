#include "platform/ui/PopupEscapeGuard.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>

namespace kel {

namespace {

class Filter final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // An accepted ShortcutOverride tells Qt that the key belongs to the
        // focus, here the popup, which closes itself on Escape.
        if (event->type() == QEvent::ShortcutOverride && QApplication::activePopupWidget() &&
            static_cast<QKeyEvent*>(event)->matches(QKeySequence::Cancel)) {
            event->accept();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

void PopupEscapeGuard::install()
{
    // Null again once the application that owned it is gone.
    static QPointer<Filter> installed;
    if (installed || !qApp)
        return;
    installed = new Filter(qApp);
    qApp->installEventFilter(installed);
}

}  // namespace kel
