#pragma once

#include "rendering/ui/OutputWindowView.h"

#include <QMainWindow>

namespace kel::app {

class AppMenus;

// The "Output" window: the output view (the composed canvas, see
// OutputWindowView) under the menu bar. Its default size is the view's: the
// menu bar comes on top of it. The view opens the library window the first
// time this window is shown. GUI thread only; the window registry
// owns it and destroys it when it closes, which detaches the view's surface.
class OutputWindow final : public QMainWindow {
public:
    static constexpr int kDefaultWidth = 960;
    static constexpr int kDefaultHeight = 540;

    // With `menus`, the window carries the application's menu bar.
    explicit OutputWindow(rendering::OutputWindowView::Dependencies dependencies, const AppMenus* menus = nullptr,
                          QWidget* parent = nullptr);

    rendering::OutputWindowView* view() const { return m_view; }

private:
    rendering::OutputWindowView* m_view;
};

}  // namespace kel::app
