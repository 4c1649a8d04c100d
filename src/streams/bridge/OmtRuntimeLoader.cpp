/*
 * Opens the OMT runtime at most once per loader: load takes the mutex, marks the attempt as made
 * and runs attempt, whose result every later call returns unchanged. attempt walks an ordered
 * candidate list, the caller's path first and then the fixed ones, and keeps the first library
 * that opens and exports all four required functions. On success the filled table is published
 * through the atomic pointer with release order, so runtime() readers take no lock. The status
 * text, written under the same mutex, names the winning path or the last error seen.
 */
#include "streams/bridge/OmtRuntimeLoader.h"

#include "streams/bridge/RuntimeStatusText.h"

#include <climits>
#include <cstring>
#include <dlfcn.h>

namespace kel::streams {

using namespace omtabi;

OmtRuntimeLoader::OmtRuntimeLoader(std::vector<std::string> fixedCandidates)
    : m_fixedCandidates(std::move(fixedCandidates))
{
}

bool OmtRuntimeLoader::load(const char* path)
{
    std::lock_guard lock(m_mutex);
    // A later call, whatever path it passes, returns the first attempt's result and opens nothing.
    if (m_attempted)
        return m_loaded;
    // Set before the attempt runs, so a failed attempt is final too.
    m_attempted = true;
    return attempt(path);
}

bool OmtRuntimeLoader::attempt(const char* path)
{
    struct Candidate {
        std::string path;
        bool withCodec;
    };
    std::vector<Candidate> candidates;
    // A null or empty path adds no candidate. Only the caller's path gets the codec library opened
    // beside it; fixed candidates are opened alone.
    if (path && *path)
        candidates.push_back({path, true});
    for (const auto& fixed : m_fixedCandidates)
        candidates.push_back({fixed, false});

    std::string error;
    for (const auto& [candidate, withCodec] : candidates) {
        // A bare file name (no slash) is kept and left to dlopen's own search; only slashed paths
        // that are not absolute are skipped.
        const auto slash = candidate.rfind('/');
        // Relative paths would be resolved against the working directory.
        if (candidate.empty() || (slash != std::string::npos && candidate.front() != '/'))
            continue;
        if (candidate.size() >= PATH_MAX) {
            error = candidate + ": path too long";
            continue;
        }
        void* codec = nullptr;
        // The codec is looked for in the candidate's folder, e.g. "/opt/omt/libomt.so" gives
        // "/opt/omt/libvmx.so"; a bare name has no folder, so no codec is tried.
        if (withCodec && slash != std::string::npos) {
            const std::string codecPath = candidate.substr(0, slash + 1) + "libvmx.so";
            if (codecPath.size() < PATH_MAX) {
                // The count covers every dlopen tried, codec or runtime, whether it succeeds or
                // not.
                ++m_openCount;
                codec = dlopen(codecPath.c_str(), RTLD_NOW | RTLD_LOCAL);
                if (!codec)
                    dlerror();  // a missing codec library leaves no error text
            }
        }
        ++m_openCount;
        void* library = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        // The codec opened for this candidate is closed again so the next candidate does not
        // inherit it; the error is replaced only when dlerror gives text.
        if (!library) {
            if (codec)
                dlclose(codec);
            if (const char* text = dlerror())
                error = candidate + ": " + text;
            continue;
        }
        OmtRuntimeFunctions functions;
        functions.discoveryGetAddresses =
            reinterpret_cast<OmtDiscoveryGetAddresses>(dlsym(library, "omt_discovery_getaddresses"));
        functions.receiveCreate = reinterpret_cast<OmtReceiveCreate>(dlsym(library, "omt_receive_create"));
        functions.receiveDestroy = reinterpret_cast<OmtReceiveDestroy>(dlsym(library, "omt_receive_destroy"));
        functions.receive = reinterpret_cast<OmtReceive>(dlsym(library, "omt_receive"));
        functions.library = library;
        if (!functions.discoveryGetAddresses || !functions.receiveCreate || !functions.receiveDestroy ||
            !functions.receive) {
            error = candidate + ": missing required OMT symbols";
            dlclose(library);
            if (codec)
                dlclose(codec);
            continue;
        }
        // Neither handle is closed from here on. m_functions is filled before its address is
        // stored, so an acquire load in runtime() sees a complete table.
        m_codecLibrary = codec;
        m_functions = functions;
        m_runtime.store(&m_functions, std::memory_order_release);
        m_loaded = true;
        setStatus("Loaded OMT runtime from " + candidate);
        return true;
    }
    // Only the last failing candidate's text survives; when every candidate was skipped without
    // error, the status reads "not found".
    setStatus(error.empty() ? std::string("OMT runtime not found") : "OMT runtime load failed: " + error);
    return false;
}

void OmtRuntimeLoader::setStatus(const std::string& text)
{
    // Cutting to 511 bytes leaves room for the terminator in the 512-byte array.
    const std::string cut = cutAtCharacterBoundary(text, kMaxStatusBytes);
    std::memcpy(m_status.data(), cut.c_str(), cut.size() + 1);
}

const char* OmtRuntimeLoader::status() const
{
    std::lock_guard lock(m_mutex);
    // The array starts zeroed, so an empty status means no attempt has finished.
    return m_status[0] ? m_status.data() : "OMT runtime not loaded";
}

int OmtRuntimeLoader::openCount() const
{
    std::lock_guard lock(m_mutex);
    // Read under the mutex, so the call waits for an attempt in progress.
    return m_openCount;
}

}  // namespace kel::streams
