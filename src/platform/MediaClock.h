#pragma once

#include <atomic>
#include <chrono>

namespace kel {

// Time in seconds for components that must be testable without waiting.
// Implementations are readable from any thread.
class MediaClock {
public:
    virtual ~MediaClock() = default;
    virtual double now() const = 0;
};

// Seconds on the steady clock (arbitrary origin, never goes back).
class SteadyMediaClock final : public MediaClock {
public:
    double now() const override
    {
        using namespace std::chrono;
        return duration<double>(steady_clock::now().time_since_epoch()).count();
    }
};

// A clock that moves only when told to; tests share one between threads.
class ManualMediaClock final : public MediaClock {
public:
    explicit ManualMediaClock(double start = 0.0)
        : m_now(start)
    {
    }
    double now() const override { return m_now.load(); }
    void set(double seconds) { m_now.store(seconds); }
    void advance(double seconds)
    {
        double current = m_now.load();
        while (!m_now.compare_exchange_weak(current, current + seconds)) {
        }
    }

private:
    std::atomic<double> m_now;
};

}  // namespace kel
