#pragma once

#include <QObject>

#include <functional>
#include <optional>

class QKeyEvent;

namespace kel::library {

// Follows the Alt key, which stands in for Option, for the Library window:
// an application event filter that exists only between start() (the window
// shown) and stop() (hidden or destroyed). It looks at key events of
// modifier keys only and never consumes one. isOptionHeld() starts false and
// changes only through those events.
//
// GUI thread; owned by the window's content.
class OptionKeyMonitor final : public QObject {
public:
    explicit OptionKeyMonitor(std::function<void(bool held)> changed = nullptr);
    ~OptionKeyMonitor() override;

    void start();
    void stop();
    bool isOptionHeld() const { return m_held; }

    // The Alt state a key event leaves; none for a key that is no modifier
    // (it says nothing about Alt). Alt itself sets or clears it, another
    // modifier key reads it from the event's modifiers.
    static std::optional<bool> optionHeldAfter(const QKeyEvent& event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void(bool)> m_changed;
    bool m_held = false;
    bool m_installed = false;
};

}  // namespace kel::library
