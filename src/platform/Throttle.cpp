/*
 * Throttles calls to m_fire on the main thread with a window timer: a request fires at once when
 * no window is open, and otherwise sets m_pending. When the timer ends the window, a pending
 * request fires and opens the next window. flush fires a pending request straight away and cancels
 * the window.
 */
#include "platform/Throttle.h"

namespace kel {

Throttle::Throttle(MainTimer& timer, std::chrono::milliseconds interval, std::function<void()> fire)
    : m_timer(timer)
    , m_interval(interval)
    , m_fire(std::move(fire))
{
}

void Throttle::request()
{
    // A zero or negative interval bypasses the window entirely.
    if (m_interval <= std::chrono::milliseconds(0)) {
        m_fire();
        return;
    }
    if (m_windowOpen) {
        m_pending = true;
        return;
    }
    openWindowAndFire();
}

void Throttle::flush()
{
    if (!m_pending)
        return;
    m_pending = false;
    // The window is closed, so the next request fires at once.
    m_windowOpen = false;
    m_window.cancel();
    m_fire();
}

void Throttle::openWindowAndFire()
{
    // The window opens first, so that a request made by m_fire is pending.
    m_windowOpen = true;
    m_window = m_timer.schedule(m_interval, [this] { windowEnded(); });
    m_fire();
}

void Throttle::windowEnded()
{
    // With nothing pending the window simply closes; otherwise the chain goes on, one firing per
    // interval.
    m_windowOpen = false;
    if (!m_pending)
        return;
    m_pending = false;
    openWindowAndFire();
}

}  // namespace kel
