#pragma once

#include "library/persistence/PersistedSlotRecord.h"
#include "platform/Result.h"

#include <vector>

namespace kel::library {

// What load() found at the library file's location.
enum class LibraryFileStatus {
    missing,     // nothing there: a first run
    ok,          // read and decoded
    unreadable,  // something there that could not be read; it is moved aside before the first save replaces it
    corrupt,     // read, but not a JSON array; a copy is kept before the first save replaces it
};

struct LibraryLoadResult {
    LibraryFileStatus status = LibraryFileStatus::missing;
    // Every element that decodes, in file order; empty unless `ok`.
    std::vector<PersistedSlotRecord> records;
};

// How the central state keeps the library between runs. Neither operation
// throws. load() logs its own trouble; save() returns a failed write for the
// caller to log and retry. Main thread only.
class LibraryPersisting {
public:
    virtual ~LibraryPersisting() = default;

    virtual LibraryLoadResult load() = 0;
    // Replaces the whole file with these records, in this order. An error
    // means the file still holds what it held.
    virtual Result<void> save(const std::vector<PersistedSlotRecord>& records) = 0;
};

}  // namespace kel::library
