#pragma once

#include "library/persistence/PersistedSlotRecord.h"
#include "platform/RetriedSave.h"
#include "platform/Observable.h"
#include "platform/Throttle.h"

#include <chrono>
#include <map>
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
//
// A save that fails is retried with a back-off and at flush() (RetriedSave),
// logged as "LibraryPersistence".
//
// Kept records: records whose file was not there at start. Their slots are
// empty in the store, but the records are written back as they were, so the
// slot comes back once the file is there again; any change to such a slot
// (an assignment, clear or swap) drops its kept record.
//
// Main thread only; the store and the timer outlive it. Destroying it drops a
// pending save (call flush() at quit).
class LibrarySaver {
public:
    LibrarySaver(std::shared_ptr<LibraryPersisting> persistence, LibraryStore& store, MainTimer& timer,
                 std::chrono::milliseconds interval = std::chrono::milliseconds(250));

    void requestSave();
    // At quit: writes a pending save, or one that failed, now; nothing when
    // neither. What still fails is logged as not saved (RetriedSave::flush).
    void flush();

    // Saves `record` as it is while its slot stays untouched. Replaces an
    // earlier kept record of the same slot. Does not save by itself.
    void keepRecord(PersistedSlotRecord record);
    const std::map<std::int64_t, PersistedSlotRecord>& keptRecords() const { return m_kept; }

private:
    Result<void> write();

    std::shared_ptr<LibraryPersisting> m_persistence;
    const LibraryStore& m_store;
    std::map<std::int64_t, PersistedSlotRecord> m_kept;
    RetriedSave m_retried;
    Throttle m_throttle;
    Subscription m_slotChanged;
};

}  // namespace kel::library
