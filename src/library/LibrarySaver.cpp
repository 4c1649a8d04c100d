#include "library/LibrarySaver.h"

#include "library/LibraryRecords.h"
#include "library/persistence/LibraryPersisting.h"

namespace kel::library {

LibrarySaver::LibrarySaver(std::shared_ptr<LibraryPersisting> persistence, const LibraryStore& store,
                           MainTimer& timer, std::chrono::milliseconds interval)
    : m_persistence(std::move(persistence))
    , m_store(store)
    , m_throttle(timer, interval, [this] { save(); })
{
}

void LibrarySaver::requestSave()
{
    m_throttle.request();
}

void LibrarySaver::flush()
{
    m_throttle.flush();
}

void LibrarySaver::save()
{
    m_persistence->save(libraryRecords(m_store));
}

}  // namespace kel::library
