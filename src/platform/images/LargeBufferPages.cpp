#include "platform/images/LargeBufferPages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace kel::images {

namespace {

constexpr std::size_t kLargeBufferBytes = std::size_t(16) << 20;
constexpr std::uintptr_t kHugePageBytes = std::uintptr_t(2) << 20;

// The whole pages of `unit` bytes within the buffer, as [start, end).
std::pair<std::uintptr_t, std::uintptr_t> wholeUnits(void* data, std::size_t bytes, std::uintptr_t unit)
{
    const auto first = reinterpret_cast<std::uintptr_t>(data);
    const auto start = (first + unit - 1) / unit * unit;
    const auto end = (first + bytes) / unit * unit;
    return {start, std::max(start, end)};
}

}  // namespace

void adviseHugePages(void* data, std::size_t bytes)
{
    if (!data || bytes < kLargeBufferBytes)
        return;
    // Only whole huge pages: advising the buffer's ragged ends would lend
    // its neighbours on the heap the same advice.
    const auto [start, end] = wholeUnits(data, bytes, kHugePageBytes);
    if (end > start)
        ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

void dropPagesInSlices(void* data, std::size_t bytes)
{
    if (!data || bytes < kLargeBufferBytes)
        return;
    const auto [start, end] = wholeUnits(data, bytes, static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE)));
    // Slices end on multiples of their size, so that none splits a huge page.
    for (std::uintptr_t at = start; at < end;) {
        const std::uintptr_t next = std::min<std::uintptr_t>(end, (at / kLargeBufferBytes + 1) * kLargeBufferBytes);
        ::madvise(reinterpret_cast<void*>(at), next - at, MADV_DONTNEED);
        at = next;
    }
}

}  // namespace kel::images
