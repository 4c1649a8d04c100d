/*
 * Paints the synthetic video on a thread started by the constructor: every 1/30 s it takes a
 * buffer from the four-buffer pool, copies the gradient row into every row, draws a white bar
 * moving at a seed-dependent speed, publishes it and swaps it in as m_latest under the mutex.
 * framePixels returns that pointer. The destructor sets m_stopping under the mutex and wakes the
 * thread before joining it.
 */
#include "SyntheticVideoSource.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace kel::bench {

SyntheticVideoSource::SyntheticVideoSource(int width, int height, int seed)
    : m_width(width)
    , m_height(height)
    , m_seed(seed)
    , m_pool(PixelFormat::bgra8, width, height, 4)
{
    m_gradientRow.resize(static_cast<std::size_t>(width) * 4);
    for (int x = 0; x < width; ++x) {
        // max(width − 1, 1) keeps a one-pixel width from dividing by zero; otherwise the ramp runs
        // from 0 at the left to 255 at the right.
        const auto v = static_cast<std::uint8_t>(255 * x / std::max(width - 1, 1));
        std::uint8_t* px = &m_gradientRow[static_cast<std::size_t>(x) * 4];
        // Each seed weights the channels differently so the blends differ.
        px[0] = static_cast<std::uint8_t>((seed & 1) ? v : 255 - v);
        px[1] = static_cast<std::uint8_t>((seed & 2) ? v / 2 + 64 : 200);
        px[2] = static_cast<std::uint8_t>((seed & 1) ? 255 - v : v);
        px[3] = 255;
    }
    // Started last, once the gradient row is ready for paint.
    m_thread = std::thread([this] { run(); });
}

SyntheticVideoSource::~SyntheticVideoSource()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wakeup.notify_all();
    m_thread.join();
}

std::shared_ptr<const PixelBuffer> SyntheticVideoSource::framePixels(double) noexcept
{
    std::lock_guard lock(m_mutex);
    return m_latest;
}

void SyntheticVideoSource::paint(WritablePixelBuffer& buffer, std::uint64_t index) const
{
    for (int y = 0; y < m_height; ++y)
        std::memcpy(buffer.row(y), m_gradientRow.data(), m_gradientRow.size());
    // Width 1920 gives a 160-pixel bar and 1760 of travel; seed 0 moves 9 pixels a frame, so frame
    // 200 puts the bar at 1800 mod 1760 = 40.
    const int barWidth = std::max(m_width / 12, 1);
    const int travel = std::max(m_width - barWidth, 1);
    const int speed = 9 + 4 * m_seed;
    const int x0 = static_cast<int>((index * speed) % static_cast<std::uint64_t>(travel));
    for (int y = 0; y < m_height; ++y) {
        std::uint8_t* row = buffer.row(y);
        for (int x = x0; x < x0 + barWidth; ++x) {
            std::uint8_t* px = row + 4 * x;
            px[0] = 255;
            px[1] = 255;
            px[2] = 255;
        }
    }
}

void SyntheticVideoSource::run()
{
    using namespace std::chrono;
    const auto period = duration_cast<steady_clock::duration>(duration<double>(1.0 / 30.0));
    auto deadline = steady_clock::now();
    for (std::uint64_t index = 0;; ++index) {
        // When every pool buffer is still held, the frame is skipped and the schedule goes on.
        if (auto buffer = m_pool.acquire()) {
            paint(*buffer, index);
            buffer->setOpaque(true);
            auto published = std::move(*buffer).publish();
            std::lock_guard lock(m_mutex);
            m_latest = std::move(published);
            ++m_painted;
        }
        // The deadline advances from the previous one, not from now, so slow painting does not
        // drift the 30 Hz rate.
        deadline += period;
        std::unique_lock lock(m_mutex);
        // The predicate is checked before waiting, so a stop notified while painting is not
        // missed; true means stop.
        if (m_wakeup.wait_until(lock, deadline, [this] { return m_stopping; }))
            return;
    }
}

}  // namespace kel::bench
