#pragma once

#include <array>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace kel::streams {

namespace ndiabi {
struct NdiRuntimeTable;
}

// One attempt to find and open the NDI runtime: the caller's path first, then
// the fixed candidates in order, asking each library for its function table.
// After the attempt the outcome and its status text never change, and a
// loaded library is never closed. The process-wide bridge keeps one of these
// for ever; tests make fresh ones with candidate lists of their own.
// Thread-safe: the attempt and the status reads are serialised by one mutex;
// the table is published once through an atomic pointer.
class NdiRuntimeLoader {
public:
    static constexpr std::size_t kMaxStatusBytes = 255;

    explicit NdiRuntimeLoader(std::vector<std::string> fixedCandidates);
    NdiRuntimeLoader(const NdiRuntimeLoader&) = delete;
    NdiRuntimeLoader& operator=(const NdiRuntimeLoader&) = delete;

    // The first call makes the attempt; later calls return its outcome and
    // touch no file. `path` may be null or empty.
    bool load(const char* path);
    // The status text, or "NDI runtime not loaded" before the attempt has
    // finished. The pointer stays valid as long as the loader.
    const char* status() const;
    // The runtime's table once loaded, else null.
    const ndiabi::NdiRuntimeTable* runtime() const { return m_runtime.load(std::memory_order_acquire); }
    // How many times dlopen was called.
    int openCount() const;

private:
    bool attempt(const char* path);
    void setStatus(const std::string& text);

    const std::vector<std::string> m_fixedCandidates;
    mutable std::mutex m_mutex;
    void* m_library = nullptr;
    std::atomic<const ndiabi::NdiRuntimeTable*> m_runtime{nullptr};
    bool m_loaded = false;
    bool m_attempted = false;
    std::array<char, kMaxStatusBytes + 1> m_status{};
    int m_openCount = 0;
};

}  // namespace kel::streams
