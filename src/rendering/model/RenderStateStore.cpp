#include "rendering/model/RenderStateStore.h"

namespace kel::rendering {

std::shared_ptr<const RenderStateSnapshot> RenderStateStore::store(RenderStateSnapshot snapshot)
{
    auto next = std::make_shared<const RenderStateSnapshot>(std::move(snapshot));
    {
        std::lock_guard lock(m_mutex);
        m_snapshot.swap(next);
        ++m_version;
    }
    // The replaced snapshot leaves the lock before the caller drops it.
    return next;
}

RenderStateStore::Reading RenderStateStore::read() const
{
    std::lock_guard lock(m_mutex);
    return Reading{m_snapshot, m_version};
}

}  // namespace kel::rendering
