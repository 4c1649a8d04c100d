#pragma once

#include "platform/Throttle.h"

#include <chrono>
#include <memory>

namespace kel {
class MainTimer;
}

namespace kel::library {

class LibraryPersisting;
class LibraryStore;

// Saves the library after changes without rewriting the file for every one:
// the first request saves at once, further requests within `interval` are
// folded into one save when it ends, always of the store's newest state. A
// bulk import with thumbnails arriving one by one thus writes the file a few
// times a second instead of once per result. Interval 0 saves every request.
// Main thread only; the store and the timer outlive it. Destroying it drops a
// pending save (call flush() at quit).
class LibrarySaver {
public:
    LibrarySaver(std::shared_ptr<LibraryPersisting> persistence, const LibraryStore& store, MainTimer& timer,
                 std::chrono::milliseconds interval = std::chrono::milliseconds(250));

    void requestSave();
    // Writes a pending save now; nothing when none is pending.
    void flush();

private:
    void save();

    std::shared_ptr<LibraryPersisting> m_persistence;
    const LibraryStore& m_store;
    Throttle m_throttle;
};

}  // namespace kel::library
