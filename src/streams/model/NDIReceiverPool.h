#pragma once

#include "streams/model/ReceiverPool.h"

#include <memory>
#include <string>

namespace kel::streams {

class NDISourceDiscovery;

// The NDI receivers of the process, keyed by source name; the runtime counts
// as available by the discovery's status. Main thread only.
class NDIReceiverPool {
public:
    NDIReceiverPool(std::shared_ptr<NDISourceDiscovery> discovery, ReceiverPool::Factory factory);

    std::shared_ptr<ReceiverPool::Receiver> receiverFor(const std::string& sourceName);

    const std::shared_ptr<NDISourceDiscovery>& discovery() const { return m_discovery; }
    const ReceiverPool& pool() const { return m_pool; }

private:
    std::shared_ptr<NDISourceDiscovery> m_discovery;
    ReceiverPool m_pool;
};

}  // namespace kel::streams
