#pragma once

#include "control/PersistedControlSnapshot.h"

#include <optional>

namespace kel::control {

// How the central state keeps its channel values between runs. Nothing here
// throws or reports failure: an implementation logs its errors and skips the
// operation. Called on the main thread.
class ControlStatePersisting {
public:
    virtual ~ControlStatePersisting() = default;

    // The saved values, or none when there are none or they cannot be read.
    virtual std::optional<PersistedControlSnapshot> load() = 0;
    virtual void save(const PersistedControlSnapshot& snapshot) = 0;
    // Forgets the saved values.
    virtual void clear() = 0;
};

}  // namespace kel::control
