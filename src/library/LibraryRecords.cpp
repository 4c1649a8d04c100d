/*
 * Turns the store's occupied slots into records for saving, copying the asset's kind and only the
 * fields that asset provides: file path, NDI source name or OMT address, each left as the record's
 * default when the asset returns null.
 */
#include "library/LibraryRecords.h"

#include "library/LibraryStore.h"

namespace kel::library {

std::vector<PersistedSlotRecord> libraryRecords(const LibraryStore& store)
{
    std::vector<PersistedSlotRecord> records;
    for (const auto& slot : store.slots()) {
        if (!slot.asset)
            continue;
        const auto& asset = *slot.asset;
        PersistedSlotRecord record;
        record.index = slot.index;
        record.kind = asset.kind();
        if (const auto* path = asset.filePath())
            record.path = path->string();
        if (slot.thumbnail && slot.thumbnail->pngData())
            record.thumbnailPNGData = *slot.thumbnail->pngData();
        if (const auto* name = asset.ndiSourceName())
            record.ndiSourceName = *name;
        if (const auto* address = asset.omtAddress())
            record.omtSourceAddress = *address;
        records.push_back(std::move(record));
    }
    return records;
}

}  // namespace kel::library
