#pragma once

#include "streams/model/NdiDiscoveryBackend.h"
#include "streams/model/OmtDiscoveryBackend.h"

#include <string>

namespace kel::streams {

struct NdiBridgeFinder;

// NDI discovery over the process-wide bridge, loading the runtime from
// `libraryPath` first. Owns its finder.
class BridgeNdiDiscoveryBackend final : public NdiDiscoveryBackend {
public:
    explicit BridgeNdiDiscoveryBackend(std::string libraryPath);
    ~BridgeNdiDiscoveryBackend() override;

    bool load() override;
    std::string status() override;
    bool createFinder() override;
    bool waitForSources(std::chrono::milliseconds timeout) override;
    std::vector<RawSource> sources(std::uint32_t capacity) override;
    void destroyFinder() override;

private:
    std::string m_libraryPath;
    NdiBridgeFinder* m_finder = nullptr;
};

// OMT discovery over the process-wide bridge.
class BridgeOmtDiscoveryBackend final : public OmtDiscoveryBackend {
public:
    explicit BridgeOmtDiscoveryBackend(std::string libraryPath);

    bool load() override;
    std::string status() override;
    std::vector<std::optional<std::string>> addresses(std::uint32_t capacity) override;

private:
    std::string m_libraryPath;
};

}  // namespace kel::streams
