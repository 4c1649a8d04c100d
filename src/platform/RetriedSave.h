#pragma once

#include "platform/MainTimer.h"
#include "platform/Result.h"

#include <spdlog/logger.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace kel {

// Writes a state that lives in memory to its file without losing it when the
// write fails: a failed write leaves the state dirty, and it is written again
// after a back-off (1 s, doubling up to 30 s) and at flush(). Each attempt
// calls `write`, which writes the state as it is then, so a retry always
// carries the newest changes.
//
// A run of failures is logged once, "Could not save <what>: <error>", at
// error level; the first write that works again logs "Saved <what> again
// after <n> failed attempts".
//
// flush() is the last chance, at quit: what it cannot write is lost, and
// that is logged once, "Changes to the <what> were not saved at quit:
// <error>", whatever was logged before.
//
// Without a timer nothing is scheduled: a dirty state is written at the next
// save() or flush(). Main thread only; destroying it drops a waiting retry.
class RetriedSave {
public:
    using Write = std::function<Result<void>()>;

    static constexpr std::chrono::milliseconds kFirstRetryDelay{1000};
    static constexpr std::chrono::milliseconds kLongestRetryDelay{30000};

    RetriedSave(MainTimer* timer, std::shared_ptr<spdlog::logger> log, std::string what, Write write);
    RetriedSave(const RetriedSave&) = delete;
    RetriedSave& operator=(const RetriedSave&) = delete;

    // Writes now; while a retry waits, leaves the write to it.
    void save();
    // At quit: writes now when the state is dirty, and makes every later
    // save() write at once too (a request still pending at quit fires after
    // it). Nothing is retried any more; a failure is logged as above.
    void flush();
    // The state no longer needs writing (its file was removed on purpose):
    // a waiting retry is dropped.
    void discard();

    bool dirty() const { return m_dirty; }

private:
    void attempt();

    MainTimer* m_timer;
    std::shared_ptr<spdlog::logger> m_log;
    std::string m_what;
    Write m_write;
    bool m_dirty = false;
    int m_failures = 0;
    std::chrono::milliseconds m_nextDelay = kFirstRetryDelay;
    bool m_retryWaiting = false;
    bool m_quitting = false;
    bool m_lossReported = false;
    MainTimer::Token m_retry;  // last member: cancelled before the rest goes
};

}  // namespace kel
