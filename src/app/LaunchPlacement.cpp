#include "app/LaunchPlacement.h"

#include "app/LaunchLayout.h"

#include <QApplication>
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

// The frame a window manager gives windows here, as far as known before
// `window` is framed itself: that of another top-level window on screen.
QMargins likelyFrameMargins(const QWidget& window)
{
    for (const QWidget* other : QApplication::topLevelWidgets())
        if (other != &window && other->isVisible() && !other->isMinimized())
            if (const QMargins margins = frameMargins(*other); !margins.isNull())
                return margins;
    return {};
}

// Fits `window` (frame included) into its screen's free area; `margins` is
// its frame.
void fitFrame(QWidget& window, const QMargins& margins)
{
    const QSize extra(margins.left() + margins.right(), margins.top() + margins.bottom());
    const QRect frame(window.pos(), window.size() + extra);
    const QRect fitted = frameWithin(window.screen()->availableGeometry(), frame);
    if (fitted.size() != frame.size())
        window.resize(fitted.size() - extra);
    if (fitted.topLeft() != frame.topLeft())
        window.move(fitted.topLeft());
}

// Fits a window that opens where the window manager puts it into its screen
// again when it is first on screen: its frame, and the place the window
// manager chose, are known by then.
class FitWhenShown final : public QObject {
public:
    explicit FitWhenShown(QWidget& window)
        : QObject(window.windowHandle())
        , m_window(&window)
    {
        window.windowHandle()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Expose && m_window && m_window->windowHandle()->isExposed()) {
            fitFrame(*m_window, frameMargins(*m_window));
            watched->removeEventFilter(this);
            deleteLater();
        }
        return false;
    }

private:
    QPointer<QWidget> m_window;
};

// A window that opens where the window manager puts it: no larger than its
// screen's free area before it is shown (the frame as other windows have
// it), and within that area once on screen.
void fitToScreen(QWidget& window)
{
    if (window.isVisible())
        return;
    const QMargins margins = likelyFrameMargins(window);
    const QSize extra(margins.left() + margins.right(), margins.top() + margins.bottom());
    window.resize(window.size().boundedTo(window.screen()->availableGeometry().size() - extra));
    window.winId();  // makes the native window, to watch it
    new FitWhenShown(window);
}

}  // namespace

LaunchPlacement::LaunchPlacement(QSize libraryDefault, QSize libraryNarrowest)
    : m_libraryDefault(libraryDefault)
    , m_libraryNarrowest(libraryNarrowest)
{
}

void LaunchPlacement::outputMade(QWidget& output)
{
    if (m_outputPlaced) {
        fitToScreen(output);
        return;
    }
    m_outputPlaced = true;
    output.move(output.screen()->availableGeometry().topLeft());
}

void LaunchPlacement::libraryMade(QWidget& library, QWidget* output)
{
    const bool first = !m_libraryPlaced;
    m_libraryPlaced = true;
    if (!first || !output || !output->isVisible()) {
        fitToScreen(library);
        return;
    }
    placeBeside(library, *output, m_libraryDefault, m_libraryNarrowest);
    library.winId();  // makes the native window, to watch it
    new PlaceWhenShown(library, *output, m_libraryDefault, m_libraryNarrowest);
}

}  // namespace kel::app
