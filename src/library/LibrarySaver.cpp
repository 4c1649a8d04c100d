#include "library/LibrarySaver.h"

#include "library/LibraryRecords.h"
#include "library/LibraryStore.h"
#include "library/persistence/LibraryPersisting.h"
#include "platform/Log.h"

#include <algorithm>

namespace kel::library {

LibrarySaver::LibrarySaver(std::shared_ptr<LibraryPersisting> persistence, LibraryStore& store, MainTimer& timer,
                           std::chrono::milliseconds interval)
    : m_persistence(std::move(persistence))
    , m_store(store)
    , m_retried(&timer, logger("LibraryPersistence"), "library", [this] { return write(); })
    , m_throttle(timer, interval, [this] { m_retried.save(); })
    , m_slotChanged(store.connectSlotChanged([this](int slot) { m_kept.erase(slot); }))
{
}

void LibrarySaver::requestSave()
{
    m_throttle.request();
}

void LibrarySaver::flush()
{
    // Quitting first: a pending request then fires as a last attempt, so a
    // failed write at quit is logged once, as lost, not as one to retry.
    m_retried.flush();
    m_throttle.flush();
}

void LibrarySaver::keepRecord(PersistedSlotRecord record)
{
    const auto slot = record.index;
    m_kept.insert_or_assign(slot, std::move(record));
}

Result<void> LibrarySaver::write()
{
    auto records = libraryRecords(m_store);
    if (!m_kept.empty()) {
        for (const auto& [slot, record] : m_kept)
            records.push_back(record);
        std::stable_sort(records.begin(), records.end(),
                         [](const PersistedSlotRecord& a, const PersistedSlotRecord& b) { return a.index < b.index; });
    }
    return m_persistence->save(records);
}

}  // namespace kel::library
