#pragma once

#include "streams/bridge/OmtRuntimeAbi.h"

#include <array>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace kel::streams {

// The four exports every use of the OMT runtime needs, resolved at load, and
// the library they came from (the send exports are looked up in it later).
struct OmtRuntimeFunctions {
    omtabi::OmtDiscoveryGetAddresses discoveryGetAddresses = nullptr;
    omtabi::OmtReceiveCreate receiveCreate = nullptr;
    omtabi::OmtReceiveDestroy receiveDestroy = nullptr;
    omtabi::OmtReceive receive = nullptr;
    void* library = nullptr;
};

// One attempt to open the OMT runtime: the caller's path (with its codec
// library libvmx.so from the same folder opened first), then the fixed
// candidates. Same contract as NdiRuntimeLoader: one attempt, a final status
// text, nothing closed after a success. Thread-safe.
class OmtRuntimeLoader {
public:
    static constexpr std::size_t kMaxStatusBytes = 511;

    explicit OmtRuntimeLoader(std::vector<std::string> fixedCandidates);
    OmtRuntimeLoader(const OmtRuntimeLoader&) = delete;
    OmtRuntimeLoader& operator=(const OmtRuntimeLoader&) = delete;

    bool load(const char* path);
    // The status text, or "OMT runtime not loaded" before the attempt has finished.
    const char* status() const;
    // The runtime once loaded, else null. Never changes afterwards.
    const OmtRuntimeFunctions* runtime() const { return m_runtime.load(std::memory_order_acquire); }
    int openCount() const;

private:
    bool attempt(const char* path);
    void setStatus(const std::string& text);

    const std::vector<std::string> m_fixedCandidates;
    mutable std::mutex m_mutex;
    void* m_codecLibrary = nullptr;
    OmtRuntimeFunctions m_functions;
    std::atomic<const OmtRuntimeFunctions*> m_runtime{nullptr};
    bool m_loaded = false;
    bool m_attempted = false;
    std::array<char, kMaxStatusBytes + 1> m_status{};
    int m_openCount = 0;
};

}  // namespace kel::streams
