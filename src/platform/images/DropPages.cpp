/*
 * Hands a large buffer's whole pages back to the system with madvise MADV_DONTNEED, 16 MiB at a
 * time. The start is rounded up and the end down, so no page outside the buffer is touched.
 */
#include "platform/images/DropPages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace kel::images {

namespace {

constexpr std::size_t kDropSliceBytes = std::size_t(16) << 20;

}  // namespace

void dropPagesInSlices(void* data, std::size_t bytes)
{
    if (!data || bytes < kDropSliceBytes)
        return;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    // With 4096-byte pages, data at 0x1010 gives a start of 0x2000, so the partial first page is
    // left alone.
    const auto start = (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page;
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) / page * page;
    for (std::uintptr_t at = start; at < end; at += kDropSliceBytes)
        ::madvise(reinterpret_cast<void*>(at), std::min<std::uintptr_t>(kDropSliceBytes, end - at), MADV_DONTNEED);
}

}  // namespace kel::images
