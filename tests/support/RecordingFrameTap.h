#pragma once

#include "rendering/RenderFrameTap.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace kel::test {

// A frame tap for tests and benchmarks. It keeps the newest N submitted
// buffers (so a test can hold the engine's pool exhausted), counts
// submissions and records their sizes and rates. With a release delay, every
// buffer is handed to a thread of its own that lets go of it after the
// delay, as a network sender would. Thread-safe; submitFrame never waits for
// anything but a short lock.
class RecordingFrameTap final : public rendering::RenderFrameTap {
public:
    struct Submission {
        int width = 0;
        int height = 0;
        PixelFormat format = PixelFormat::bgra8;
        std::size_t bytesPerRow = 0;
        std::int32_t rateNumerator = 0;
        std::int32_t rateDenominator = 0;
    };

    explicit RecordingFrameTap(std::size_t keepNewest = 1,
                               std::optional<std::chrono::steady_clock::duration> releaseDelay = std::nullopt);
    ~RecordingFrameTap() override;
    RecordingFrameTap(const RecordingFrameTap&) = delete;
    RecordingFrameTap& operator=(const RecordingFrameTap&) = delete;

    bool isAcceptingFrames() const override;
    void submitFrame(std::shared_ptr<const PixelBuffer> frame, std::int32_t rateNumerator,
                     std::int32_t rateDenominator) override;

    void setAccepting(bool accepting);
    // Keeps at most `count` newest buffers; older ones are let go at once.
    void setKeepNewest(std::size_t count);
    // Lets go of the `count` oldest kept buffers.
    void releaseOldest(std::size_t count = 1);

    std::size_t submissionCount() const;
    std::vector<Submission> submissions() const;
    std::shared_ptr<const PixelBuffer> latestFrame() const;
    std::size_t keptCount() const;
    // How many times isAcceptingFrames was asked.
    std::size_t acceptQueries() const;

private:
    void releaseLoop();
    void trimLocked(std::vector<std::shared_ptr<const PixelBuffer>>& dropped);

    mutable std::mutex m_mutex;  // guards every field below
    bool m_accepting = true;
    std::size_t m_keepNewest;
    std::deque<std::shared_ptr<const PixelBuffer>> m_kept;
    std::vector<Submission> m_submissions;
    mutable std::size_t m_acceptQueries = 0;

    std::optional<std::chrono::steady_clock::duration> m_releaseDelay;
    std::deque<std::pair<std::chrono::steady_clock::time_point, std::shared_ptr<const PixelBuffer>>> m_releasing;
    bool m_stopping = false;
    std::condition_variable m_wakeup;
    std::thread m_releaser;  // only with a release delay
};

}  // namespace kel::test
