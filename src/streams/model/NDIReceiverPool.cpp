/*
 * Wraps a ReceiverPool keyed by NDI source name. Its availability check asks the held discovery on
 * each request, and a null discovery counts as unavailable, so every request then gives none.
 */
#include "streams/model/NDIReceiverPool.h"

#include "streams/model/NDISourceDiscovery.h"

namespace kel::streams {

NDIReceiverPool::NDIReceiverPool(std::shared_ptr<NDISourceDiscovery> discovery, ReceiverPool::Factory factory)
    : m_discovery(std::move(discovery))
    , m_pool([discovery = m_discovery] { return discovery && discovery->runtimeStatus().isAvailable(); },
             std::move(factory))
{
}

std::shared_ptr<ReceiverPool::Receiver> NDIReceiverPool::receiverFor(const std::string& sourceName)
{
    return m_pool.receiver(sourceName);
}

}  // namespace kel::streams
