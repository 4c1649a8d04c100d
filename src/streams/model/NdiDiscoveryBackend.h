#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kel::streams {

// What NDI source discovery asks of the runtime: the bridge in the
// application, a script in tests. The backend keeps the finder it makes.
// load(), status() and createFinder() run on the thread that makes the
// discovery object; the finder calls on its worker queue; destroyFinder()
// after the worker has stopped.
class NdiDiscoveryBackend {
public:
    // One source as the runtime lists it; either text may be missing.
    struct RawSource {
        std::optional<std::string> name;
        std::optional<std::string> urlAddress;
    };

    virtual ~NdiDiscoveryBackend() = default;
    virtual bool load() = 0;
    // The loader's status text.
    virtual std::string status() = 0;
    virtual bool createFinder() = 0;
    // Waits up to `timeout` for the list to change; the result is a hint only.
    virtual bool waitForSources(std::chrono::milliseconds timeout) = 0;
    // Up to `capacity` entries, texts copied.
    virtual std::vector<RawSource> sources(std::uint32_t capacity) = 0;
    virtual void destroyFinder() = 0;
};

}  // namespace kel::streams
