#pragma once

#include "platform/PixelBufferPool.h"
#include "rendering/model/LayerFrameSources.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace kel::bench {

// Moving content standing in for a decoded video: a thread of its own paints
// a new BGRA frame 30 times a second (a vertical bar sweeping over a
// gradient, different for each `seed`) into buffers from a small pool, and
// framePixels hands out the newest one.
class SyntheticVideoSource final : public rendering::VideoFrameSource {
public:
    SyntheticVideoSource(int width, int height, int seed);
    ~SyntheticVideoSource() override;

    std::shared_ptr<const PixelBuffer> framePixels(double hostTime) noexcept override;
    std::uint64_t framesPainted() const { return m_painted.load(); }

private:
    void run();
    void paint(WritablePixelBuffer& buffer, std::uint64_t index) const;

    int m_width;
    int m_height;
    int m_seed;
    PixelBufferPool m_pool;
    std::vector<std::uint8_t> m_gradientRow;  // one BGRA row, copied into every row
    std::atomic<std::uint64_t> m_painted{0};

    std::mutex m_mutex;  // guards the fields below
    std::shared_ptr<const PixelBuffer> m_latest;
    bool m_stopping = false;
    std::condition_variable m_wakeup;
    std::thread m_thread;
};

}  // namespace kel::bench
