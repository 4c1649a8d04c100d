#pragma once

#include <string>

namespace kel::streams {

// One OMT source as discovery lists it. `address` is the key a slot and the
// receiver pool use; it comes from the network and is never a path or a command.
struct OMTSourceDescriptor {
    std::string address;
    std::string sourceName;

    bool operator==(const OMTSourceDescriptor&) const = default;
};

}  // namespace kel::streams
