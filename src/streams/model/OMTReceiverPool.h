#pragma once

#include "streams/model/ReceiverPool.h"

#include <memory>
#include <string>

namespace kel::streams {

class OMTSourceDiscovery;

// The OMT receivers of the process, keyed by source address; the runtime counts
// as available by the discovery's status. Main thread only.
class OMTReceiverPool {
public:
    OMTReceiverPool(std::shared_ptr<OMTSourceDiscovery> discovery, ReceiverPool::Factory factory);

    std::shared_ptr<ReceiverPool::Receiver> receiverForAddress(const std::string& address);

    const std::shared_ptr<OMTSourceDiscovery>& discovery() const { return m_discovery; }
    const ReceiverPool& pool() const { return m_pool; }

private:
    std::shared_ptr<OMTSourceDiscovery> m_discovery;
    ReceiverPool m_pool;
};

}  // namespace kel::streams
