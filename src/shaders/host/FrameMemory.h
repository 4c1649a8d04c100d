#pragma once

#include "platform/Result.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

namespace kel {
class PixelBuffer;
}

namespace kel::shaders {

// The shared memory a host draws its frames into: kSlots slots of the same
// size in one sealed memfd (it can neither shrink nor grow, so a host can
// never make our mapping fault), mapped here read-only. A slot is held from
// the request that fills it until the last reference to its frame is gone;
// only a slot that nobody holds is given to the host again, so a frame
// never changes while it is shown.
class FrameMemory : public std::enable_shared_from_this<FrameMemory> {
public:
    // One shown, one ready to show and one being drawn, and one for a
    // shown frame the compositor still reads while the next is shown.
    static constexpr std::uint32_t kSlots = 4;

    // Slots of at least `slotBytes`; the error is the system's text.
    static Result<std::shared_ptr<FrameMemory>> create(std::uint64_t slotBytes);
    ~FrameMemory();
    FrameMemory(const FrameMemory&) = delete;
    FrameMemory& operator=(const FrameMemory&) = delete;

    int fd() const { return m_fd; }
    std::uint64_t slotBytes() const { return m_slotBytes; }

    // Holds a free slot, or none when all are held. Any thread.
    std::optional<std::uint32_t> holdFreeSlot();
    void release(std::uint32_t slot);
    // The slot's frame as a published buffer; the hold passes to it and ends
    // when its last reference goes.
    Result<std::shared_ptr<const PixelBuffer>> frame(std::uint32_t slot, int width, int height);

private:
    FrameMemory() = default;
    int m_fd = -1;
    void* m_address = nullptr;
    std::uint64_t m_slotBytes = 0;
    std::array<std::atomic<bool>, kSlots> m_held{};
};

}  // namespace kel::shaders
