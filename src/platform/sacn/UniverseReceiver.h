#pragma once

#include "platform/sacn/ReceiverDelegate.h"

#include <memory>
#include <set>
#include <string>
#include <system_error>

namespace kel::sacn {

// What a user of one universe's receiver calls: Receiver implements it, and
// tests put fakes behind it. None of these calls waits for a delivery queue
// or for the receive thread, so they may be made while holding a lock that a
// delivery on the queue waits for.
class UniverseReceiver {
public:
    virtual ~UniverseReceiver() = default;

    // Held weakly; deliveries find no delegate once it is gone.
    virtual void setDelegate(std::weak_ptr<ReceiverDelegate> delegate) = 0;
    // Fails only when the socket cannot be opened or bound, or the hub was
    // shut down. Interfaces that cannot be joined are skipped.
    virtual std::error_code start() = 0;
    // A new set of interface names; empty means every multicast-capable IPv4
    // interface, followed as interfaces come and go.
    virtual std::error_code updateInterfaces(const std::set<std::string>& names) = 0;
    // Leaves the groups; deliveries still queued are dropped. Idempotent.
    virtual void stop() = 0;
};

}  // namespace kel::sacn
