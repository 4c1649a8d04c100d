/*
 * Drives one write function through save, flush and discard, each of which may lead to attempt().
 * attempt() calls the write and keeps the shared state up to date: the dirty flag, the count of
 * failures in the current run and the next back-off delay. A retry waiting on the MainTimer is
 * tracked by m_retryWaiting and cancelled through the m_retry token. Once flush has set
 * m_quitting, nothing is scheduled again.
 */
#include "platform/RetriedSave.h"

#include <algorithm>

namespace kel {

RetriedSave::RetriedSave(MainTimer* timer, std::shared_ptr<spdlog::logger> log, std::string what, Write write)
    : m_timer(timer)
    , m_log(std::move(log))
    , m_what(std::move(what))
    , m_write(std::move(write))
{
}

void RetriedSave::save()
{
    // The pending retry writes the newest state anyway, so it is only marked dirty here.
    if (m_retryWaiting) {
        m_dirty = true;
        return;
    }
    attempt();
}

void RetriedSave::flush()
{
    // Set before writing, so that a failure in this attempt is reported as a loss instead of being
    // rescheduled.
    m_quitting = true;
    m_retryWaiting = false;
    m_retry.cancel();
    if (m_dirty)
        attempt();
}

void RetriedSave::discard()
{
    m_dirty = false;
    m_retryWaiting = false;
    m_retry.cancel();
}

void RetriedSave::attempt()
{
    const Result<void> written = m_write();
    if (written) {
        if (m_failures > 0)
            m_log->info("Saved {} again after {} failed attempt{}", m_what, m_failures, m_failures == 1 ? "" : "s");
        m_dirty = false;
        m_failures = 0;
        m_nextDelay = kFirstRetryDelay;
        return;
    }
    m_dirty = true;
    if (m_quitting) {
        if (!m_lossReported)
            m_log->error("Changes to the {} were not saved at quit: {}", m_what, written.error().message);
        m_lossReported = true;
        ++m_failures;
        return;
    }
    // Only the first failure of a run is logged; later ones only raise the count.
    if (m_failures == 0)
        m_log->error("Could not save {}: {}", m_what, written.error().message);
    ++m_failures;
    if (!m_timer)
        return;
    const auto delay = m_nextDelay;
    // The delays double and are capped: 1, 2, 4, 8, 16, 30, 30 s.
    m_nextDelay = std::min(m_nextDelay * 2, kLongestRetryDelay);
    m_retryWaiting = true;
    // The lambda captures this; the token kept in m_retry is what flush and discard cancel.
    m_retry = m_timer->schedule(delay, [this] {
        m_retryWaiting = false;
        attempt();
    });
}

}  // namespace kel
