#pragma once

#include "platform/MediaClock.h"
#include "platform/SerialQueue.h"
#include "platform/video/VideoFrame.h"
#include "platform/video/VideoStatistics.h"
#include "rendering/model/LayerFrameSources.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kel::video {
class VideoItem;
class VideoOutput;
}  // namespace kel::video

namespace kel::rendering {

using VideoFrame = video::VideoFrame;

// Plays the video file of one layer, muted, and hands the compositor the
// newest frame due at each render tick's host time.
//
// Threads: setSource() and setPlayback() may be called from any thread; they
// post onto the source's own control queue ("kel.layer.media.source"), which
// alone changes the item, the current path and the clock's rate. Each loaded
// file has its own decode thread (see video::VideoItem). currentFrame() is
// for the render thread; it reads only the video output and the last frame.
//
// Ownership: made by create() and shared (the central state keeps one per
// layer and render snapshots hold it strongly); the last reference goes to
// DeferredRelease, so the destructor runs on neither the render thread nor
// the snapshot builder. Work on the control queue and the decode thread never
// owns the source, so the destructor never runs on a thread it joins.
class LayerMediaSource : public PlayableVideoSource, public std::enable_shared_from_this<LayerMediaSource> {
public:
    using Statistics = video::VideoStatistics;

    static std::shared_ptr<LayerMediaSource> create(std::shared_ptr<const MediaClock> clock);
    ~LayerMediaSource();  // shutdown()
    LayerMediaSource(const LayerMediaSource&) = delete;
    LayerMediaSource& operator=(const LayerMediaSource&) = delete;

    // Loads the file at `path` (none: shows nothing). The same path text as
    // the one loaded does nothing, unless that load failed. Returns at once.
    void setSource(std::optional<std::string> path) override;
    // Rate 0 pauses, up to 2 plays faster; a rate that is not a finite number
    // above 0 counts as 0. `loop` restarts the file at its end, otherwise it
    // stops on its last frame. Returns at once.
    void setPlayback(float rate, bool loop) override;

    // Render thread: the frame due at `hostTime` (MediaClock seconds), else
    // the last frame handed out for the current file; none without one.
    std::shared_ptr<const VideoFrame> currentFrame(double hostTime);
    // The compositor's view of currentFrame(): just the pixels.
    std::shared_ptr<const PixelBuffer> framePixels(double hostTime) noexcept override
    {
        auto frame = currentFrame(hostTime);
        return frame ? frame->pixels : nullptr;
    }
    // Any thread: the file loaded last was refused, or nothing could be
    // decoded from it; false again once another file is loaded.
    bool failed() const noexcept override;

    // Stops the control queue (work not yet started is dropped) and the
    // current item's decode thread and joins both. Idempotent. Never call it
    // on the control queue or a decode thread.
    void shutdown() override;

    Statistics statistics() const;
    // Counters with per-frame timing samples (benchmarks).
    const video::VideoCounters& counters() const { return *m_counters; }
    // The item time the clock gives for `hostTime`; none without an item.
    std::optional<double> itemTime(double hostTime) const;

    // Test hooks. Waits until the control queue is empty and the decode
    // thread has nothing due for the clock's present time; false on timeout.
    bool waitUntilSettledForTesting(std::chrono::milliseconds timeout);
    void postToControlQueueForTesting(std::function<void()> work);

private:
    explicit LayerMediaSource(std::shared_ptr<const MediaClock> clock);

    // Runs `work` on the control queue unless the source is gone or shut down.
    void post(std::function<void()> work);

    // Control queue.
    void loadSource(const std::optional<std::string>& path);
    void applyPlayback(float rate, bool loop);
    void handlePlaybackEnded(std::uint64_t generation, std::uint64_t pass);
    void handleSeekCompleted(std::uint64_t generation, std::uint64_t pass);
    std::unique_ptr<video::VideoItem> makeItem(const std::string& path, std::shared_ptr<video::VideoOutput> output);

    const std::shared_ptr<const MediaClock> m_clock;
    const std::shared_ptr<video::VideoCounters> m_counters;
    std::weak_ptr<LayerMediaSource> m_self;  // set once by create()

    SerialQueue m_controlQueue;

    // m_stateLock guards the five fields below; held for single reads and
    // writes only, never across a call into an item or a video output, nor
    // across a wait.
    mutable std::mutex m_stateLock;
    std::shared_ptr<video::VideoOutput> m_videoOutput;
    std::shared_ptr<const VideoFrame> m_lastFrame;
    bool m_outputFailed = false;  // the item feeding m_videoOutput failed
    float m_requestedRate = 0.0f;
    bool m_loopMode = true;

    // Control queue only (and shutdown() after the queue is joined).
    std::optional<std::string> m_currentURL;
    std::unique_ptr<video::VideoItem> m_item;

    std::atomic<bool> m_shutDown{false};
    std::atomic<int> m_pendingTasks{0};
    std::mutex m_shutdownMutex;
};

}  // namespace kel::rendering
