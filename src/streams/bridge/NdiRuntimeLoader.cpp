/*
 * Carries out the loader's single search for the NDI runtime. It lists candidates with the
 * caller's path ahead of the fixed ones and skips unusable entries. It opens each remaining
 * library and asks it for a function table through the newest load symbol the library exports. The
 * first library whose table initialises stays open and its table is published; otherwise the
 * status records why the search failed. load holds the mutex around the attempt, so attempt and
 * setStatus run under it.
 */
#include "streams/bridge/NdiRuntimeLoader.h"

#include "streams/bridge/NdiRuntimeAbi.h"
#include "streams/bridge/RuntimeStatusText.h"

#include <climits>
#include <cstring>
#include <dlfcn.h>

namespace kel::streams {

using namespace ndiabi;

namespace {

// A path with '/' that is not absolute would be resolved against the working
// directory, which is nobody's to choose.
bool isRelativePath(const std::string& candidate)
{
    // For example "lib/x.so" is skipped, an absolute "/usr/lib/x.so" is opened as given, and a
    // bare "x.so" goes on to dlopen's own library search.
    return candidate.find('/') != std::string::npos && candidate.front() != '/';
}

}  // namespace

NdiRuntimeLoader::NdiRuntimeLoader(std::vector<std::string> fixedCandidates)
    : m_fixedCandidates(std::move(fixedCandidates))
{
}

bool NdiRuntimeLoader::load(const char* path)
{
    std::lock_guard lock(m_mutex);
    // m_attempted is set before the search runs, so a later call never retries, even after a
    // failure.
    if (m_attempted)
        return m_loaded;
    m_attempted = true;
    return attempt(path);
}

bool NdiRuntimeLoader::attempt(const char* path)
{
    std::vector<std::string> candidates;
    // A null or empty path adds nothing; the fixed candidates are always tried after it.
    if (path && *path)
        candidates.emplace_back(path);
    candidates.insert(candidates.end(), m_fixedCandidates.begin(), m_fixedCandidates.end());

    // Each failure overwrites this, so only the last failing candidate's reason reaches the
    // status.
    std::string error;
    for (const std::string& candidate : candidates) {
        if (candidate.empty() || isRelativePath(candidate))
            continue;
        // A name of PATH_MAX bytes or more is recorded as a failure without reaching dlopen.
        if (candidate.size() >= PATH_MAX) {
            error = candidate + ": path too long";
            continue;
        }
        // Counted before the call, so failed opens are counted too.
        ++m_openCount;
        void* library = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            // dlerror can return null, and error then keeps its previous text.
            if (const char* text = dlerror())
                error = candidate + ": " + text;
            continue;
        }
        const NdiRuntimeTable* table = nullptr;
        // Tried newest first; an absent symbol, or a load function that returns null, moves on to
        // the next name.
        for (const char* symbol : {"NDIlib_v6_3_load", "NDIlib_v6_load", "NDIlib_v5_load"}) {
            auto loadFunction = reinterpret_cast<NdiLoadFunction>(dlsym(library, symbol));
            if (loadFunction && (table = loadFunction()))
                break;
        }
        if (!table) {
            error = candidate + ": no NDI load symbol";
            dlclose(library);
            continue;
        }
        // A runtime that refuses this machine would refuse it from any other
        // place too: the search ends here for the life of the process.
        if (!table->initialize || !table->initialize()) {
            dlclose(library);
            setStatus("NDI runtime rejected this computer or CPU");
            return false;
        }
        // The handle is kept and never closed, so the table stays valid; the release store pairs
        // with runtime()'s acquire load, so a reader that sees the pointer also sees the table's
        // contents.
        m_library = library;
        m_runtime.store(table, std::memory_order_release);
        m_loaded = true;
        setStatus("Loaded NDI runtime from " + candidate);
        return true;
    }
    setStatus(error.empty() ? std::string("NDI runtime not found") : "NDI runtime load failed: " + error);
    return false;
}

void NdiRuntimeLoader::setStatus(const std::string& text)
{
    // The copy writes cut.size()+1 bytes into a 256-byte array, so it relies on the cut text being
    // at most kMaxStatusBytes long.
    const std::string cut = cutAtCharacterBoundary(text, kMaxStatusBytes);
    std::memcpy(m_status.data(), cut.c_str(), cut.size() + 1);
}

const char* NdiRuntimeLoader::status() const
{
    std::lock_guard lock(m_mutex);
    // m_status starts zero-filled, so its first byte stays zero until setStatus runs.
    return m_status[0] ? m_status.data() : "NDI runtime not loaded";
}

int NdiRuntimeLoader::openCount() const
{
    std::lock_guard lock(m_mutex);
    return m_openCount;
}

}  // namespace kel::streams
