#pragma once

#include "library/LibrarySlot.h"
#include "platform/Observable.h"

#include <functional>
#include <optional>
#include <vector>

namespace kel::library {

// The 255 numbered slots of the media library. Holds values only: importing,
// thumbnails, saving and the layers are the slot operations' business. Main
// thread only, no lock; the central state owns the one store.
//
// Every operation that takes a slot number does nothing, and tells no one,
// for a number outside 1–255.
class LibraryStore {
public:
    LibraryStore();
    LibraryStore(const LibraryStore&) = delete;
    LibraryStore& operator=(const LibraryStore&) = delete;

    // Exactly 255 entries, slot n at position n − 1, never reordered.
    const std::vector<LibrarySlot>& slots() const { return m_slots; }
    // Null outside 1–255.
    const LibrarySlot* slot(int number) const;
    // None for an empty slot and for a number outside 1–255.
    std::optional<rendering::MediaAsset> asset(int number) const;

    // Writes asset and thumbnail. Replacing the asset with one that is not
    // equal (none included) drops the slot's duration and frame rate, which
    // belonged to the old asset; an equal asset keeps them.
    void setAsset(std::optional<rendering::MediaAsset> asset, std::optional<Thumbnail> thumbnail, int number);
    void setThumbnail(std::optional<Thumbnail> thumbnail, int number);
    // Exchanges asset, thumbnail, duration and frame rate; nothing when a
    // equals b.
    void swapSlots(int a, int b);
    void setVideoInfo(int number, double duration, float frameRate);

    // Called after every change with the slot number; a swap calls it for a,
    // then b. Stands for the published slot array.
    [[nodiscard]] Subscription connectSlotChanged(std::function<void(int)> fn);

private:
    LibrarySlot* mutableSlot(int number);

    std::vector<LibrarySlot> m_slots;
    Signal<int> m_slotChanged;
};

}  // namespace kel::library
