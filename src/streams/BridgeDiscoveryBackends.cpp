/*
 * Adapts the process-wide NDI and OMT bridge functions to the discovery backend interfaces. Each
 * backend loads its runtime from the path given at construction and reports the bridge's status
 * text. The NDI backend keeps one finder: createFinder makes it, waitForSources and sources use
 * it, and destroyFinder or the destructor frees it. The OMT backend has no handle and reads a
 * fresh list of addresses on each call. Both copy the runtime's strings into owned std::string
 * values before returning them.
 */
#include "streams/BridgeDiscoveryBackends.h"

#include "streams/bridge/NdiBridge.h"
#include "streams/bridge/OmtBridge.h"

namespace kel::streams {

BridgeNdiDiscoveryBackend::BridgeNdiDiscoveryBackend(std::string libraryPath)
    : m_libraryPath(std::move(libraryPath))
{
}

BridgeNdiDiscoveryBackend::~BridgeNdiDiscoveryBackend()
{
    destroyFinder();
}

bool BridgeNdiDiscoveryBackend::load()
{
    return ndi_bridge_load(m_libraryPath.c_str());
}

std::string BridgeNdiDiscoveryBackend::status()
{
    return ndi_bridge_status();
}

bool BridgeNdiDiscoveryBackend::createFinder()
{
    // Repeated calls reuse the existing finder. The result is true only when a finder exists after
    // the call.
    if (!m_finder)
        m_finder = ndi_bridge_finder_create();
    return m_finder != nullptr;
}

bool BridgeNdiDiscoveryBackend::waitForSources(std::chrono::milliseconds timeout)
{
    // The millisecond count is handed to the bridge as a 32-bit value.
    return ndi_bridge_finder_wait(m_finder, static_cast<std::uint32_t>(timeout.count()));
}

std::vector<NdiDiscoveryBackend::RawSource> BridgeNdiDiscoveryBackend::sources(std::uint32_t capacity)
{
    // The runtime gets room for `capacity` entries and returns how many it wrote; only that many
    // are read below.
    std::vector<NdiBridgeSource> pairs(capacity);
    const std::uint32_t count = ndi_bridge_finder_sources(m_finder, pairs.data(), capacity);
    std::vector<RawSource> sources;
    sources.reserve(count);
    // The runtime's texts live only until its next call: copy them now.
    for (std::uint32_t i = 0; i < count; ++i) {
        RawSource source;
        // A null name or address leaves the field as an empty string instead of building a string
        // from null.
        if (pairs[i].name)
            source.name = pairs[i].name;
        if (pairs[i].urlAddress)
            source.urlAddress = pairs[i].urlAddress;
        sources.push_back(std::move(source));
    }
    return sources;
}

void BridgeNdiDiscoveryBackend::destroyFinder()
{
    ndi_bridge_finder_destroy(m_finder);
    m_finder = nullptr;
}

BridgeOmtDiscoveryBackend::BridgeOmtDiscoveryBackend(std::string libraryPath)
    : m_libraryPath(std::move(libraryPath))
{
}

bool BridgeOmtDiscoveryBackend::load()
{
    return omt_bridge_load(m_libraryPath.c_str());
}

std::string BridgeOmtDiscoveryBackend::status()
{
    return omt_bridge_status();
}

std::vector<std::optional<std::string>> BridgeOmtDiscoveryBackend::addresses(std::uint32_t capacity)
{
    // Slots start null, so any entry the runtime leaves null becomes nullopt in the result rather
    // than an empty string.
    std::vector<char*> list(capacity, nullptr);
    const std::uint32_t count = omt_bridge_discovery_addresses(list.data(), capacity);
    std::vector<std::optional<std::string>> addresses;
    addresses.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i)
        addresses.push_back(list[i] ? std::optional<std::string>(list[i]) : std::nullopt);
    // All `capacity` slots go back to the runtime, and only after their strings were copied, so
    // the returned values never point into its memory.
    omt_bridge_free_addresses(list.data(), capacity);
    return addresses;
}

}  // namespace kel::streams
