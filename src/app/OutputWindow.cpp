#include "app/OutputWindow.h"

#include "app/AppMenus.h"
#include "preferences/AppPreferences.h"

#include <QPalette>

namespace kel::app {

OutputWindow::OutputWindow(rendering::OutputWindowView::Dependencies dependencies, const AppMenus* menus,
                           QWidget* parent)
    : QMainWindow(parent)
    , m_view(new rendering::OutputWindowView(std::move(dependencies), this))
{
    setWindowTitle(QStringLiteral("Output"));
    // The level is set before the native window exists: changed after that
    // and before it is first shown, Qt's X11 platform would make the native
    // window anew as it shows, without the canvas's child window.
    setWindowFlag(Qt::WindowStaysOnTopHint, m_view->preferences().outputWindowAlwaysOnTop.get());
    // Black wherever the canvas is not drawn yet (a resize in flight).
    QPalette palette = m_view->palette();
    palette.setColor(QPalette::Window, Qt::black);
    m_view->setPalette(palette);
    m_view->setAutoFillBackground(true);
    setCentralWidget(m_view);
    int menuBarHeight = 0;
    if (menus) {
        menus->install(*this);
        const QWidget* bar = menuWidget();
        menuBarHeight = bar->hasHeightForWidth() ? bar->heightForWidth(kDefaultWidth) : bar->sizeHint().height();
    }
    resize(kDefaultWidth, kDefaultHeight + menuBarHeight);
}

}  // namespace kel::app
