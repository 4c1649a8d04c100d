#pragma once

#include "platform/video/PlayerClock.h"
#include "platform/video/VideoFrame.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <vector>
#include <memory>
#include <mutex>
#include <optional>

namespace kel::video {

// Where an item's decode thread and the render thread meet: the queue of
// converted frames and the item's PlayerClock. Every method is thread-safe
// and holds the one mutex only briefly. It owns no thread, so the last
// reference may go on any thread.
//
// The decode thread pushes frames in presentation order and sleeps in
// waitForWake(); everything that may give it work (a frame taken off the
// queue, a clock change, a returned buffer, a stop) calls wake().
class VideoOutput {
public:
    // A frame whose start lies within this much after the item time counts as
    // due, so that an exact frame boundary selects the frame starting there.
    static constexpr double kDueTolerance = 0.0005;

    explicit VideoOutput(double rate);

    // Render thread: the newest queued frame due at `hostTime`; older queued
    // frames are dropped. The same object comes back until a newer one is due.
    // None while no queued frame is due.
    std::shared_ptr<const VideoFrame> frameFor(double hostTime);

    // The clock. Changes wake the decode thread.
    double itemTime(double hostTime) const;
    bool clockStarted() const;
    void startClock(double hostNow);
    void setRate(double hostNow, double rate);
    double rate() const;
    void seekClock(double hostNow, double itemTime);
    void setEndTime(double endTime);
    std::optional<double> endTime() const;
    bool atEnd(double hostTime) const;

    // Decode thread: queue maintenance.
    void push(std::shared_ptr<const VideoFrame> frame);
    void clearQueue();
    // Drops every queued frame that a newer due frame hides; returns how many
    // queued frames are not yet due at `hostTime`.
    int prune(double hostTime);

    // Decode thread: sleeps until wake() or `timeout`. `observedHost` is the
    // clock reading the thread based its decision to sleep on.
    void waitForWake(std::chrono::milliseconds timeout, double observedHost);
    void wake();
    // True while the decode thread sleeps, nothing woke it since, and it last
    // looked at the clock at `hostNow`.
    bool idleAt(double hostNow) const;

private:
    // `dropped` is a vector: unlike a deque it allocates nothing while empty,
    // and frameFor() runs on every render tick.
    int dropHiddenLocked(double itemTime, std::vector<std::shared_ptr<const VideoFrame>>& dropped);

    mutable std::mutex m_mutex;
    std::condition_variable m_wakeup;
    PlayerClock m_clock;
    std::deque<std::shared_ptr<const VideoFrame>> m_queue;  // presentation order
    bool m_signalled = false;
    bool m_waiting = false;
    double m_idleHost = 0.0;
};

}  // namespace kel::video
