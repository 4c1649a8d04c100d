#pragma once

#include "remote/model/CanonicalControlAddress.h"
#include "remote/model/SACNInputConfiguration.h"

#include <functional>
#include <vector>

namespace kel::remote {

// How the remote-input coordinator holds the network input: it installs the
// callback for value batches, applies configurations and stops the input.
// Implementations are objects shared by reference.
class RemoteInputAdapting {
public:
    // Receives sorted batches of changed values, each address at most once.
    using ValueUpdatesCallback = std::function<void(const std::vector<RemoteControlValueUpdate>&)>;

    virtual ~RemoteInputAdapting() = default;

    virtual void setOnValueUpdates(ValueUpdatesCallback callback) = 0;
    virtual ValueUpdatesCallback onValueUpdates() const = 0;
    virtual void apply(const SACNInputConfiguration& configuration) = 0;
    virtual void stop() = 0;
};

}  // namespace kel::remote
