/*
 * Provides the frame memory shared with a host. create rounds the slot size up to whole pages,
 * makes a memfd, sizes and seals it, and maps it read-only. holdFreeSlot and release set and clear
 * one atomic flag per slot. frame turns a held slot into a PixelBuffer whose release callback
 * frees the slot; the callback holds a shared_ptr to the FrameMemory, so the mapping outlives
 * every frame still shown.
 */
#include "shaders/host/FrameMemory.h"

#include "platform/PixelBuffer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kel::shaders {

Result<std::shared_ptr<FrameMemory>> FrameMemory::create(std::uint64_t slotBytes)
{
    const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages, so each slot starts on a page boundary: with 4096-byte pages,
    // 10000 bytes become 12288.
    const std::uint64_t rounded = (slotBytes + page - 1) / page * page;
    std::shared_ptr<FrameMemory> memory(new FrameMemory());
    memory->m_fd = ::memfd_create("kel-shader-frames", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (memory->m_fd < 0)
        return Error{std::strerror(errno)};
    const std::uint64_t size = rounded * kSlots;
    // The size is set before sealing; once sealed, the file can no longer shrink, so all size
    // bytes of the mapping stay backed.
    if (::ftruncate(memory->m_fd, static_cast<off_t>(size)) != 0 ||
        ::fcntl(memory->m_fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0)
        return Error{std::strerror(errno)};
    void* address = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, memory->m_fd, 0);
    if (address == MAP_FAILED)
        return Error{std::strerror(errno)};
    memory->m_address = address;
    memory->m_slotBytes = rounded;
    return memory;
}

// An early error in create leaves m_address null or m_fd at -1, and each part is undone only if it
// was made.
FrameMemory::~FrameMemory()
{
    if (m_address)
        ::munmap(m_address, m_slotBytes * kSlots);
    if (m_fd >= 0)
        ::close(m_fd);
}

std::optional<std::uint32_t> FrameMemory::holdFreeSlot()
{
    for (std::uint32_t slot = 0; slot < kSlots; ++slot) {
        bool expected = false;
        // The flag is taken only if it is still false, so two threads can never hold the same
        // slot.
        if (m_held[slot].compare_exchange_strong(expected, true))
            return slot;
    }
    return std::nullopt;
}

void FrameMemory::release(std::uint32_t slot)
{
    if (slot < kSlots)
        m_held[slot].store(false);
}

Result<std::shared_ptr<const PixelBuffer>> FrameMemory::frame(std::uint32_t slot, int width, int height)
{
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    // The caller has passed its hold here, so a failed check releases it; release ignores a slot
    // that is out of range.
    if (slot >= kSlots || width < 1 || height < 1 || rowBytes * static_cast<std::size_t>(height) > m_slotBytes) {
        release(slot);
        return Error{"the frame does not fit its memory"};
    }
    const auto* data = static_cast<const std::uint8_t*>(m_address) + slot * m_slotBytes;
    // A failed wrap runs the release itself.
    return PixelBuffer::wrap(PixelFormat::bgra8, width, height, rowBytes, data,
                             [self = shared_from_this(), slot] { self->release(slot); });
}

}  // namespace kel::shaders
