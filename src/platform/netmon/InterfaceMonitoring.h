#pragma once

#include <functional>
#include <memory>

namespace kel {
class SerialQueue;
}

namespace kel::netmon {

// Something that reports changes of the machine's network interfaces. The
// report carries nothing: the receiver reads the interface list itself.
// start() posts one report at once and then one per change, each onto
// `queue`; cancel() drops the handler, never blocks, and may be called from
// any thread, also from the handler. Implemented by InterfaceMonitor and by
// test fakes.
class InterfaceMonitoring {
public:
    virtual ~InterfaceMonitoring() = default;
    virtual void start(std::shared_ptr<SerialQueue> queue, std::function<void()> handler) = 0;
    virtual void cancel() = 0;
};

}  // namespace kel::netmon
