#pragma once

#include "remote/model/CanonicalControlAddress.h"

#include <vector>

namespace kel::remote {

// Whatever takes batches of decoded remote values: the central state
// implements it. The remote-input coordinator holds it weakly through this
// interface, so the remote code never depends on the central state. Main
// thread only.
class RemoteControlApplying {
public:
    virtual ~RemoteControlApplying() = default;

    // One batch, in the order decoded; an address may repeat (the later value
    // wins) and may name no channel (skipped).
    virtual void applyRemoteUpdates(const std::vector<RemoteControlValueUpdate>& updates) = 0;
};

}  // namespace kel::remote
