/*
 * Implements a frame sink that records the metadata of each submitted frame, keeps only the newest
 * frames and can hold each one for a set delay on a background thread. Every member is guarded by
 * one mutex. Buffers that are let go are collected in a local vector and released only after the
 * lock is dropped. With a release delay, submitFrame queues a second reference that releaseLoop
 * drops once its deadline passes.
 */
#include "support/RecordingFrameTap.h"

namespace kel::test {

RecordingFrameTap::RecordingFrameTap(std::size_t keepNewest,
                                     std::optional<std::chrono::steady_clock::duration> releaseDelay)
    : m_keepNewest(keepNewest)
    , m_releaseDelay(releaseDelay)
{
    // The releaser thread exists only when a delay was given; the destructor joins it only if it
    // was started.
    if (m_releaseDelay)
        m_releaser = std::thread([this] { releaseLoop(); });
}

RecordingFrameTap::~RecordingFrameTap()
{
    {
        // The stop flag is set under the lock so the releaser cannot miss it between its check and
        // its wait.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wakeup.notify_all();
    if (m_releaser.joinable())
        m_releaser.join();
}

bool RecordingFrameTap::isAcceptingFrames() const
{
    std::lock_guard lock(m_mutex);
    // Counts every query, so tests can see how often a sender asked before submitting.
    ++m_acceptQueries;
    return m_accepting;
}

void RecordingFrameTap::submitFrame(std::shared_ptr<const PixelBuffer> frame, std::int32_t rateNumerator,
                                    std::int32_t rateDenominator)
{
    // Declared before the lock, so the dropped buffers are destroyed after the mutex is released.
    std::vector<std::shared_ptr<const PixelBuffer>> dropped;  // let go outside the lock
    {
        std::lock_guard lock(m_mutex);
        Submission submission;
        // A null frame is still recorded, with zero size and default format fields.
        if (frame) {
            submission.width = frame->width();
            submission.height = frame->height();
            submission.format = frame->format();
            submission.bytesPerRow = frame->bytesPerRow();
        }
        submission.rateNumerator = rateNumerator;
        submission.rateDenominator = rateDenominator;
        m_submissions.push_back(submission);
        // Every deadline is now plus the same delay, so the queue stays ordered by deadline and
        // the releaser only needs to look at the front.
        if (m_releaseDelay)
            m_releasing.emplace_back(std::chrono::steady_clock::now() + *m_releaseDelay, frame);
        m_kept.push_back(std::move(frame));
        trimLocked(dropped);
    }
    // Wakes the releaser after the lock is dropped so that it can see the new deadline.
    if (m_releaseDelay)
        m_wakeup.notify_all();
}

// Moves the oldest kept frames into dropped until at most m_keepNewest remain; the caller must
// hold the mutex.
void RecordingFrameTap::trimLocked(std::vector<std::shared_ptr<const PixelBuffer>>& dropped)
{
    while (m_kept.size() > m_keepNewest) {
        dropped.push_back(std::move(m_kept.front()));
        m_kept.pop_front();
    }
}

void RecordingFrameTap::setAccepting(bool accepting)
{
    std::lock_guard lock(m_mutex);
    m_accepting = accepting;
}

void RecordingFrameTap::setKeepNewest(std::size_t count)
{
    // Declared before the lock guard, so the guard is destroyed first and the buffers are released
    // without the mutex.
    std::vector<std::shared_ptr<const PixelBuffer>> dropped;
    std::lock_guard lock(m_mutex);
    m_keepNewest = count;
    trimLocked(dropped);
}

void RecordingFrameTap::releaseOldest(std::size_t count)
{
    std::vector<std::shared_ptr<const PixelBuffer>> dropped;
    std::lock_guard lock(m_mutex);
    for (; count > 0 && !m_kept.empty(); --count) {
        dropped.push_back(std::move(m_kept.front()));
        m_kept.pop_front();
    }
}

std::size_t RecordingFrameTap::submissionCount() const
{
    std::lock_guard lock(m_mutex);
    return m_submissions.size();
}

std::vector<RecordingFrameTap::Submission> RecordingFrameTap::submissions() const
{
    std::lock_guard lock(m_mutex);
    return m_submissions;
}

std::shared_ptr<const PixelBuffer> RecordingFrameTap::latestFrame() const
{
    std::lock_guard lock(m_mutex);
    return m_kept.empty() ? nullptr : m_kept.back();
}

std::size_t RecordingFrameTap::keptCount() const
{
    std::lock_guard lock(m_mutex);
    return m_kept.size();
}

std::size_t RecordingFrameTap::acceptQueries() const
{
    std::lock_guard lock(m_mutex);
    return m_acceptQueries;
}

void RecordingFrameTap::releaseLoop()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_stopping)
            return;
        if (m_releasing.empty()) {
            // Sleeps until a submission or the stop flag arrives; the loop checks the stop flag
            // again after every wakeup.
            m_wakeup.wait(lock);
            continue;
        }
        // Waits for the earliest deadline, but any notify or spurious wakeup also goes back to the
        // top of the loop.
        const auto deadline = m_releasing.front().first;
        if (std::chrono::steady_clock::now() < deadline) {
            m_wakeup.wait_until(lock, deadline);
            continue;
        }
        auto buffer = std::move(m_releasing.front().second);
        m_releasing.pop_front();
        // The last reference may be dropped here, and that happens without the mutex so the tap
        // can still be used in the meantime.
        lock.unlock();
        buffer.reset();
        lock.lock();
    }
}

}  // namespace kel::test
