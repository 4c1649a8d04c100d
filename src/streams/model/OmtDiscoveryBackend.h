#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kel::streams {

// What OMT source discovery asks of the runtime: the bridge in the
// application, a script in tests. addresses() runs on the worker queue.
class OmtDiscoveryBackend {
public:
    virtual ~OmtDiscoveryBackend() = default;
    virtual bool load() = 0;
    virtual std::string status() = 0;
    // Up to `capacity` listed addresses, texts copied; a missing text is none.
    virtual std::vector<std::optional<std::string>> addresses(std::uint32_t capacity) = 0;
};

}  // namespace kel::streams
