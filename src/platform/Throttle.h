#pragma once

#include "platform/MainTimer.h"

#include <chrono>
#include <functional>

namespace kel {

// Coalesces requests on the main thread, firing on the leading and the
// trailing edge: a request with no window open fires at once and opens a
// window of `interval`; requests inside the window fire once when it ends
// (opening the next window). So it fires at most once per interval, and the
// state after the last request is always fired. An interval of 0 fires every
// request at once. Main thread only; `fire` may call request() (it becomes
// pending). Destroying it cancels its timer and drops a pending request.
class Throttle {
public:
    Throttle(MainTimer& timer, std::chrono::milliseconds interval, std::function<void()> fire);
    Throttle(const Throttle&) = delete;
    Throttle& operator=(const Throttle&) = delete;

    void request();

    // Fires a pending request now and closes the window; nothing when none is
    // pending.
    void flush();

    bool hasPendingRequest() const { return m_pending; }

private:
    void openWindowAndFire();
    void windowEnded();

    MainTimer& m_timer;
    std::chrono::milliseconds m_interval;
    std::function<void()> m_fire;
    bool m_windowOpen = false;
    bool m_pending = false;
    MainTimer::Token m_window;  // last member: cancelled before the rest goes
};

}  // namespace kel
