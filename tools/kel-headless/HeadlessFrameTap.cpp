#include "HeadlessFrameTap.h"

#include <utility>

namespace kel::tools {

void HeadlessFrameTap::submitFrame(std::shared_ptr<const PixelBuffer> frame, std::int32_t, std::int32_t)
{
    std::lock_guard lock(m_mutex);
    std::swap(m_newest.frame, frame);
    ++m_newest.count;
    // The previous frame goes back to the engine's pool as `frame` leaves.
}

HeadlessFrameTap::Newest HeadlessFrameTap::newest() const
{
    std::lock_guard lock(m_mutex);
    return m_newest;
}

}  // namespace kel::tools
