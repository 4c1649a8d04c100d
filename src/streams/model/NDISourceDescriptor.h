#pragma once

#include <optional>
#include <string>

namespace kel::streams {

// One NDI source as discovery lists it. `sourceName` is the key a slot and the
// receiver pool use; it comes from the network and is never a path or a command.
struct NDISourceDescriptor {
    std::string sourceName;
    std::optional<std::string> urlAddress;

    bool operator==(const NDISourceDescriptor&) const = default;
};

}  // namespace kel::streams
