/*
 * Caches weak references to receivers by key. A live cached receiver is returned; otherwise the
 * factory is asked. Dead entries are swept only when a new receiver is stored.
 */
#include "streams/model/ReceiverPool.h"

namespace kel::streams {

ReceiverPool::ReceiverPool(RuntimeAvailable runtimeAvailable, Factory factory)
    : m_runtimeAvailable(std::move(runtimeAvailable))
    , m_factory(std::move(factory))
{
}

std::shared_ptr<ReceiverPool::Receiver> ReceiverPool::receiver(const std::string& key)
{
    if (!m_runtimeAvailable || !m_runtimeAvailable())
        return nullptr;
    if (key.empty())
        return nullptr;
    if (const auto it = m_receivers.find(key); it != m_receivers.end()) {
        // An expired entry falls through, and the assignment below overwrites it.
        if (auto live = it->second.lock())
            return live;
    }
    auto made = m_factory ? m_factory(key) : nullptr;
    if (!made)
        return nullptr;
    m_receivers[key] = made;
    std::erase_if(m_receivers, [](const auto& entry) { return entry.second.expired(); });
    return made;
}

}  // namespace kel::streams
