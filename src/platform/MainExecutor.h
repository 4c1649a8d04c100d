#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace kel {

// Runs work on the main (GUI) thread. post() may be called from any thread.
class MainExecutor {
public:
    virtual ~MainExecutor() = default;
    virtual void post(std::function<void()> work) = 0;
};

// For tests: work waits until the test drains it on its own thread.
class ManualExecutor final : public MainExecutor {
public:
    void post(std::function<void()> work) override
    {
        std::lock_guard lock(m_mutex);
        m_work.push_back(std::move(work));
    }

    // Runs work until none is left, including work posted while draining.
    // Returns how many items ran.
    std::size_t drain()
    {
        std::size_t count = 0;
        for (;;) {
            std::function<void()> next;
            {
                std::lock_guard lock(m_mutex);
                if (m_work.empty())
                    return count;
                next = std::move(m_work.front());
                m_work.pop_front();
            }
            next();
            ++count;
        }
    }

    std::size_t pending() const
    {
        std::lock_guard lock(m_mutex);
        return m_work.size();
    }

private:
    mutable std::mutex m_mutex;
    std::deque<std::function<void()>> m_work;
};

}  // namespace kel
