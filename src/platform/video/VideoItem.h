#pragma once

#include "platform/MediaClock.h"
#include "platform/video/VideoOutput.h"
#include "platform/video/VideoStatistics.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace kel::video {

// One loaded video file and its decode thread ("kel.layer.media.decode").
// The thread opens the file (so a slow open blocks nobody else), demuxes,
// decodes, converts into pooled BGRA buffers and queues up to kQueueAhead
// frames ahead of the clock in the VideoOutput; it drops late frames, notices
// the end and seeks back to the start on request. It owns every FFmpeg object
// of the item and frees them before it exits.
//
// The owner (a source's control queue) is the only caller of the methods
// below; the Events run on the decode thread and must only hand work on.
// Destroy it from a thread other than its decode thread.
class VideoItem {
public:
    static constexpr int kQueueAhead = 3;
    static constexpr int kPoolBuffers = 8;

    struct Events {
        // The clock reached the end of the last frame; once per pass.
        std::function<void(std::uint64_t generation, std::uint64_t pass)> ended;
        // The first frame after a seek to the start is queued.
        std::function<void(std::uint64_t generation, std::uint64_t pass)> seekDone;
        // The file was refused, or nothing could be decoded before an error.
        std::function<void(const std::string& reason)> failed;
        // A read or decode error after the first frame: the item ends there.
        std::function<void(const std::string& reason)> endedEarly;
    };

    VideoItem(std::string path, std::uint64_t generation, std::shared_ptr<VideoOutput> output,
              std::shared_ptr<const MediaClock> clock, std::shared_ptr<VideoCounters> counters, Events events);
    ~VideoItem();  // stop()
    VideoItem(const VideoItem&) = delete;
    VideoItem& operator=(const VideoItem&) = delete;

    // A process-wide counter for telling items apart in events.
    static std::uint64_t nextGeneration();

    void start();
    // Sets the stop flag, wakes every wait, aborts a blocking read and joins
    // the decode thread. Idempotent.
    void stop();

    const std::string& path() const { return m_path; }
    std::uint64_t generation() const { return m_generation; }
    const std::shared_ptr<VideoOutput>& output() const { return m_output; }

    bool failed() const { return m_failed.load(); }
    // The pass through the file: 0 after loading, one more per seek to the start.
    std::uint64_t pass() const { return m_requestedPass.load(); }
    bool seekPending() const { return m_requestedPass.load() != m_completedPass; }
    // Asks the decode thread to restart from the first frame; returns the new pass.
    std::uint64_t requestSeekToStart();
    // The seek of the current pass is done: the clock restarts at 0 at
    // `hostNow`, at `rate` (0 stays paused).
    void completeSeek(double hostNow, double rate);

    // The decode thread has nothing due at `hostNow`: its queue is full, or
    // it is paused, at its end, failed or waiting for a free buffer.
    bool settled(double hostNow) const;

private:
    class DecodeLoop;
    void run();
    void fail(const std::string& reason);

    const std::string m_path;
    const std::uint64_t m_generation;
    const std::shared_ptr<VideoOutput> m_output;
    const std::shared_ptr<const MediaClock> m_clock;
    const std::shared_ptr<VideoCounters> m_counters;
    const Events m_events;

    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_failed{false};
    std::atomic<bool> m_exited{false};
    std::atomic<std::uint64_t> m_requestedPass{0};
    std::atomic<bool> m_awaitingCompletion{false};
    std::uint64_t m_completedPass = 0;  // owner only
    std::thread m_thread;
};

}  // namespace kel::video
