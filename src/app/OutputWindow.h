#pragma once

#include "rendering/ui/OutputWindowView.h"

#include <QMainWindow>

namespace kel::app {

// The "Output" window: the output view (the composed canvas, see
// OutputWindowView) under the menu bar. The view opens the library window
// the first time this window is shown. GUI thread only; the window registry
// owns it and destroys it when it closes, which detaches the view's surface.
class OutputWindow final : public QMainWindow {
public:
    static constexpr int kDefaultWidth = 960;
    static constexpr int kDefaultHeight = 540;

    explicit OutputWindow(rendering::OutputWindowView::Dependencies dependencies, QWidget* parent = nullptr);

    rendering::OutputWindowView* view() const { return m_view; }

private:
    rendering::OutputWindowView* m_view;
};

}  // namespace kel::app
