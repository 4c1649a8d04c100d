#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kel::test {

// One ordered record of calls across several fakes; any thread.
class CallLog {
public:
    void add(std::string call)
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(std::move(call));
    }
    std::vector<std::string> calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    // The calls since the last take.
    std::vector<std::string> take()
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_calls, {});
    }
    void clear() { take(); }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

}  // namespace kel::test
