#pragma once

#include <QMainWindow>

#include <functional>

namespace kel::app {

// The "Output" window: a black canvas area (the place of the output view)
// under the menu bar. The first time it is shown it runs `onFirstShown`
// (queued, so the output window is on screen first); each window instance
// does this once. GUI thread only.
class OutputWindow final : public QMainWindow {
public:
    static constexpr int kDefaultWidth = 960;
    static constexpr int kDefaultHeight = 540;

    explicit OutputWindow(std::function<void()> onFirstShown, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::function<void()> m_onFirstShown;
    bool m_didRunFirstShown = false;
};

}  // namespace kel::app
