#pragma once

#include "control/PersistedControlSnapshot.h"
#include "platform/Result.h"

#include <optional>

namespace kel::control {

// How the central state keeps its channel values between runs. Nothing here
// throws. load() and clear() log their own errors and skip; save() returns a
// failed write for the caller to log and retry. Called on the main thread.
class ControlStatePersisting {
public:
    virtual ~ControlStatePersisting() = default;

    // The saved values, or none when there are none or they cannot be read.
    virtual std::optional<PersistedControlSnapshot> load() = 0;
    // An error means the file still holds what it held.
    virtual Result<void> save(const PersistedControlSnapshot& snapshot) = 0;
    // Forgets the saved values.
    virtual void clear() = 0;
};

}  // namespace kel::control
