#pragma once

// Private to the sACN receiver: what the hub keeps per receiver.

#include "platform/SerialQueue.h"
#include "platform/sacn/ReceiverDelegate.h"
#include "platform/sacn/UniverseMerger.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace kel::sacn {

struct ReceiverState {
    explicit ReceiverState(UniverseMerger::Settings settings)
        : universe(settings.universe)
        , merger(std::move(settings))
    {
    }

    const uint16_t universe;
    std::shared_ptr<SerialQueue> queue;
    // Cleared by stop(); deliveries already queued check it and drop out.
    std::shared_ptr<std::atomic<bool>> active = std::make_shared<std::atomic<bool>>(false);

    // Guarded by `mutex` (the last lock taken).
    std::mutex mutex;
    UniverseMerger merger;
    std::weak_ptr<ReceiverDelegate> delegate;
    std::set<unsigned> acceptedInterfaces;  // copy of `joined` for the receive thread

    // Guarded by the hub's membership lock.
    std::set<std::string> interfaceNames;  // empty: follow every multicast interface
    std::set<unsigned> joined;             // indexes this receiver holds a membership on
    bool registered = false;               // also guarded by the registry lock
};

}  // namespace kel::sacn
