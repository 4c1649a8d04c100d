#include "app/LaunchPlacement.h"

#include "app/LaunchLayout.h"

#include <QEvent>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace kel::app {

namespace {

QMargins frameMargins(const QWidget& window)
{
    const QRect frame = window.frameGeometry();
    const QRect inside = window.geometry();
    return {inside.left() - frame.left(), inside.top() - frame.top(), frame.right() - inside.right(),
            frame.bottom() - inside.bottom()};
}

// Moves and sizes `library` beside `output`. A frame not yet known is taken
// to be the Output's: the same window manager frames both alike.
void placeBeside(QWidget& library, const QWidget& output, QSize libraryDefault, QSize libraryNarrowest)
{
    QMargins margins = frameMargins(library);
    if (margins.isNull())
        margins = frameMargins(output);
    const QSize extra(margins.left() + margins.right(), margins.top() + margins.bottom());
    const QRect frame = launchLibraryFrame(output.screen()->availableGeometry(), output.frameGeometry(),
                                           libraryDefault + extra, libraryNarrowest + extra);
    // A top-level widget's position is its frame's; its size is without.
    library.move(frame.topLeft());
    library.resize(frame.size() - extra);
}

// Places the Library again when it is first on screen, its frame and the
// Output's known by then; unless the Output has gone.
class PlaceWhenShown final : public QObject {
public:
    PlaceWhenShown(QWidget& library, QWidget& output, QSize libraryDefault, QSize libraryNarrowest)
        : QObject(library.windowHandle())
        , m_library(&library)
        , m_output(&output)
        , m_libraryDefault(libraryDefault)
        , m_libraryNarrowest(libraryNarrowest)
    {
        library.windowHandle()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Expose && m_library && m_library->windowHandle()->isExposed()) {
            if (m_output && m_output->isVisible())
                placeBeside(*m_library, *m_output, m_libraryDefault, m_libraryNarrowest);
            watched->removeEventFilter(this);
            deleteLater();
        }
        return false;
    }

private:
    QPointer<QWidget> m_library;
    QPointer<QWidget> m_output;
    QSize m_libraryDefault;
    QSize m_libraryNarrowest;
};

}  // namespace

LaunchPlacement::LaunchPlacement(QSize libraryDefault, QSize libraryNarrowest)
    : m_libraryDefault(libraryDefault)
    , m_libraryNarrowest(libraryNarrowest)
{
}

void LaunchPlacement::outputMade(QWidget& output)
{
    if (m_outputPlaced)
        return;
    m_outputPlaced = true;
    output.move(output.screen()->availableGeometry().topLeft());
}

void LaunchPlacement::libraryMade(QWidget& library, QWidget* output)
{
    if (m_libraryPlaced)
        return;
    m_libraryPlaced = true;
    if (!output || !output->isVisible())
        return;
    placeBeside(library, *output, m_libraryDefault, m_libraryNarrowest);
    library.winId();  // makes the native window, to watch it
    new PlaceWhenShown(library, *output, m_libraryDefault, m_libraryNarrowest);
}

}  // namespace kel::app
