/*
 * Wraps a ReceiverPool keyed by OMT address. Its availability check asks the held discovery on
 * each request, and a null discovery counts as unavailable, so every request then gives none.
 */
#include "streams/model/OMTReceiverPool.h"

#include "streams/model/OMTSourceDiscovery.h"

namespace kel::streams {

OMTReceiverPool::OMTReceiverPool(std::shared_ptr<OMTSourceDiscovery> discovery, ReceiverPool::Factory factory)
    : m_discovery(std::move(discovery))
    , m_pool([discovery = m_discovery] { return discovery && discovery->runtimeStatus().isAvailable(); },
             std::move(factory))
{
}

std::shared_ptr<ReceiverPool::Receiver> OMTReceiverPool::receiverForAddress(const std::string& address)
{
    return m_pool.receiver(address);
}

}  // namespace kel::streams
