/*
 * Keeps the 255 slots in one vector sized at construction, maps slot n to position n − 1, and
 * notifies listeners through m_slotChanged after each accepted change. Every mutator resolves its
 * number through mutableSlot first, so an out-of-range number stops before any write or signal.
 */
#include "library/LibraryStore.h"

#include <utility>

namespace kel::library {

LibraryStore::LibraryStore()
    : m_slots(kLibrarySlotCount)
{
    // Indices are stamped once here; the mutators replace or swap only the other fields, so slot n
    // keeps index n.
    for (int i = 0; i < kLibrarySlotCount; ++i)
        m_slots[static_cast<std::size_t>(i)].index = i + 1;
}

const LibrarySlot* LibraryStore::slot(int number) const
{
    return isLibrarySlot(number) ? &m_slots[static_cast<std::size_t>(number - 1)] : nullptr;
}

LibrarySlot* LibraryStore::mutableSlot(int number)
{
    return isLibrarySlot(number) ? &m_slots[static_cast<std::size_t>(number - 1)] : nullptr;
}

std::optional<rendering::MediaAsset> LibraryStore::asset(int number) const
{
    const LibrarySlot* s = slot(number);
    return s ? s->asset : std::nullopt;
}

void LibraryStore::setAsset(std::optional<rendering::MediaAsset> asset, std::optional<Thumbnail> thumbnail, int number)
{
    LibrarySlot* s = mutableSlot(number);
    if (!s)
        return;
    // Compared before the move on the following lines, which leaves asset moved from.
    if (s->asset != asset) {
        s->videoDuration.reset();
        s->videoFrameRate.reset();
    }
    s->asset = std::move(asset);
    s->thumbnail = std::move(thumbnail);
    m_slotChanged.emit(number);
}

void LibraryStore::setThumbnail(std::optional<Thumbnail> thumbnail, int number)
{
    LibrarySlot* s = mutableSlot(number);
    if (!s)
        return;
    s->thumbnail = std::move(thumbnail);
    m_slotChanged.emit(number);
}

void LibraryStore::swapSlots(int a, int b)
{
    LibrarySlot* first = mutableSlot(a);
    LibrarySlot* second = mutableSlot(b);
    // Both numbers are checked before a == b, so an out-of-range pair does nothing, and equal
    // valid numbers emit no signal.
    if (!first || !second || a == b)
        return;
    std::swap(first->asset, second->asset);
    std::swap(first->thumbnail, second->thumbnail);
    std::swap(first->videoDuration, second->videoDuration);
    std::swap(first->videoFrameRate, second->videoFrameRate);
    m_slotChanged.emit(a);
    m_slotChanged.emit(b);
}

void LibraryStore::setVideoInfo(int number, double duration, float frameRate)
{
    LibrarySlot* s = mutableSlot(number);
    if (!s)
        return;
    s->videoDuration = duration;
    s->videoFrameRate = frameRate;
    m_slotChanged.emit(number);
}

Subscription LibraryStore::connectSlotChanged(std::function<void(int)> fn)
{
    return m_slotChanged.connect(std::move(fn));
}

}  // namespace kel::library
