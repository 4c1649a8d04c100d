#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kel {

// A pause that another thread can cut short for good: once interrupted,
// every wait returns at once. Thread-safe.
class InterruptibleWait {
public:
    // Returns after `duration`, or at once when interrupted.
    void waitFor(std::chrono::milliseconds duration)
    {
        std::unique_lock lock(m_mutex);
        m_wake.wait_for(lock, duration, [this] { return m_interrupted; });
    }

    void interrupt()
    {
        {
            std::lock_guard lock(m_mutex);
            m_interrupted = true;
        }
        m_wake.notify_all();
    }

    bool interrupted() const
    {
        std::lock_guard lock(m_mutex);
        return m_interrupted;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_interrupted = false;
};

}  // namespace kel
