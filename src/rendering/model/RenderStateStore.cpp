#include "rendering/model/RenderStateStore.h"

namespace kel::rendering {

void RenderStateStore::store(RenderStateSnapshot snapshot)
{
    auto next = std::make_shared<const RenderStateSnapshot>(std::move(snapshot));
    {
        std::lock_guard lock(m_mutex);
        m_snapshot.swap(next);
        ++m_version;
    }
    // The previous snapshot (now in `next`) is released outside the lock: it
    // may hold the last reference to a live source.
}

RenderStateStore::Reading RenderStateStore::read() const
{
    std::lock_guard lock(m_mutex);
    return Reading{m_snapshot, m_version};
}

}  // namespace kel::rendering
