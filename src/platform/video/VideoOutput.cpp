/*
 * Connects an item's decode thread and its render thread through a mutex-guarded frame queue and a
 * PlayerClock. The render thread calls frameFor, which turns host time into item time with the
 * clock, drops the frames that a newer due frame hides, and returns the front frame if it is due.
 * The decode thread pushes frames, calls prune to learn how many frames are still ahead, and
 * sleeps in waitForWake. Clock changes, dropped frames and wake() set m_signalled before they
 * notify, and waitForWake clears the flag when it returns.
 */
#include "platform/video/VideoOutput.h"

namespace kel::video {

VideoOutput::VideoOutput(double rate)
{
    // The rate is set against a host time of 0 before any start, and nothing is signalled because
    // no thread can be waiting yet.
    m_clock.setRate(0.0, rate);
}

int VideoOutput::dropHiddenLocked(double itemTime, std::vector<std::shared_ptr<const VideoFrame>>& dropped)
{
    // The queue is in presentation order: keep the newest due frame and all
    // that follow it. Returns the count of frames not yet due.
    const double limit = itemTime + kDueTolerance;
    // Example: frames at 1.00, 1.04 and 1.08 with item time 1.05 give a limit of 1.0505. Indices 0
    // and 1 are due, so newestDue is 1 and ahead is 1, and only the 1.00 frame is dropped.
    std::size_t newestDue = 0;
    bool anyDue = false;
    int ahead = 0;
    for (std::size_t i = 0; i < m_queue.size(); ++i) {
        if (m_queue[i]->itemTime <= limit) {
            newestDue = i;
            anyDue = true;
        } else {
            ++ahead;
        }
    }
    // The frames before the newest due one sit at the front, so popping newestDue times removes
    // exactly them. When only index 0 is due, or none is, nothing is dropped.
    for (std::size_t i = 0; anyDue && i < newestDue; ++i) {
        dropped.push_back(std::move(m_queue.front()));
        m_queue.pop_front();
    }
    return ahead;
}

std::shared_ptr<const VideoFrame> VideoOutput::frameFor(double hostTime)
{
    std::shared_ptr<const VideoFrame> frame;
    // Declared before the lock so that it is destroyed after the mutex is released. Releasing a
    // frame may call wake(), which locks the same non-recursive mutex.
    std::vector<std::shared_ptr<const VideoFrame>> dropped;  // released outside the lock
    std::lock_guard lock(m_mutex);
    const double itemTime = m_clock.itemTime(hostTime);
    dropHiddenLocked(itemTime, dropped);
    if (!m_queue.empty() && m_queue.front()->itemTime <= itemTime + kDueTolerance)
        frame = m_queue.front();
    // Only a drop wakes the decode thread. Returning the same front frame again on later ticks
    // leaves it asleep.
    if (!dropped.empty()) {
        m_signalled = true;
        m_wakeup.notify_all();
    }
    return frame;
}

double VideoOutput::itemTime(double hostTime) const
{
    std::lock_guard lock(m_mutex);
    return m_clock.itemTime(hostTime);
}

bool VideoOutput::clockStarted() const
{
    std::lock_guard lock(m_mutex);
    return m_clock.started();
}

void VideoOutput::startClock(double hostNow)
{
    std::lock_guard lock(m_mutex);
    m_clock.start(hostNow);
    // The flag is set before the notify, so a decode thread that enters waitForWake afterwards
    // finds it set and returns at once instead of missing the change.
    m_signalled = true;
    m_wakeup.notify_all();
}

void VideoOutput::setRate(double hostNow, double rate)
{
    std::lock_guard lock(m_mutex);
    m_clock.setRate(hostNow, rate);
    m_signalled = true;
    m_wakeup.notify_all();
}

double VideoOutput::rate() const
{
    std::lock_guard lock(m_mutex);
    return m_clock.rate();
}

void VideoOutput::seekClock(double hostNow, double itemTime)
{
    std::lock_guard lock(m_mutex);
    m_clock.seek(hostNow, itemTime);
    m_signalled = true;
    m_wakeup.notify_all();
}

void VideoOutput::setEndTime(double endTime)
{
    std::lock_guard lock(m_mutex);
    m_clock.setEndTime(endTime);
}

std::optional<double> VideoOutput::endTime() const
{
    std::lock_guard lock(m_mutex);
    return m_clock.endTime();
}

bool VideoOutput::atEnd(double hostTime) const
{
    std::lock_guard lock(m_mutex);
    return m_clock.atEnd(hostTime);
}

void VideoOutput::push(std::shared_ptr<const VideoFrame> frame)
{
    std::lock_guard lock(m_mutex);
    m_queue.push_back(std::move(frame));
}

void VideoOutput::clearQueue()
{
    // The swap empties m_queue in constant time while the lock is held, and `old` takes the frames
    // with it at the end of the function.
    std::deque<std::shared_ptr<const VideoFrame>> old;
    {
        std::lock_guard lock(m_mutex);
        old.swap(m_queue);
    }
    // Frames die outside the lock: returning a buffer calls wake().
}

int VideoOutput::prune(double hostTime)
{
    // Declared before the lock for the same reason as in frameFor. No wake is sent here because
    // the decode thread itself is the caller.
    std::vector<std::shared_ptr<const VideoFrame>> dropped;  // released outside the lock
    std::lock_guard lock(m_mutex);
    return dropHiddenLocked(m_clock.itemTime(hostTime), dropped);
}

void VideoOutput::waitForWake(std::chrono::milliseconds timeout, double observedHost)
{
    std::unique_lock lock(m_mutex);
    m_idleHost = observedHost;
    m_waiting = true;
    // With the predicate, a signal sent before this call returns immediately, and spurious wakeups
    // are ignored.
    m_wakeup.wait_for(lock, timeout, [this] { return m_signalled; });
    m_waiting = false;
    // Cleared on wake and on timeout alike, so the next wait blocks until a new signal arrives.
    m_signalled = false;
}

void VideoOutput::wake()
{
    std::lock_guard lock(m_mutex);
    m_signalled = true;
    m_wakeup.notify_all();
}

bool VideoOutput::idleAt(double hostNow) const
{
    std::lock_guard lock(m_mutex);
    // An exact comparison: it holds only for the same reading the decode thread passed as
    // observedHost.
    return m_waiting && !m_signalled && m_idleHost == hostNow;
}

}  // namespace kel::video
