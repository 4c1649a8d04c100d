#pragma once

#include "library/persistence/PersistedSlotRecord.h"

#include <vector>

namespace kel::library {

class LibraryStore;

// The records to save for the store: one per occupied slot, in slot order,
// with the thumbnail's PNG bytes when it has them (they were encoded on the
// worker that made the thumbnail; nothing is encoded here). Main thread.
std::vector<PersistedSlotRecord> libraryRecords(const LibraryStore& store);

}  // namespace kel::library
