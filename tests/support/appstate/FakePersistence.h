#pragma once

#include "control/ControlStatePersisting.h"
#include "library/persistence/LibraryPersisting.h"
#include "support/appstate/CallLog.h"

#include <memory>

#include <optional>
#include <vector>

namespace kel::test {

// Control-state store in memory: `stored` is what load() returns; every
// save is kept in order. While `failSaves` is set, a save is counted in
// `failedSaves` and changes nothing.
class FakeControlStatePersistence final : public control::ControlStatePersisting {
public:
    std::optional<control::PersistedControlSnapshot> load() override
    {
        ++loads;
        return stored;
    }
    Result<void> save(const control::PersistedControlSnapshot& snapshot) override
    {
        if (failSaves) {
            ++failedSaves;
            return Error{"disk full"};
        }
        saves.push_back(snapshot);
        stored = snapshot;
        return {};
    }
    void clear() override
    {
        ++clears;
        stored.reset();
    }

    std::optional<control::PersistedControlSnapshot> stored;
    int loads = 0;
    int clears = 0;
    bool failSaves = false;
    int failedSaves = 0;
    std::vector<control::PersistedControlSnapshot> saves;
};

// Library store in memory: `stored` is what load() gives; every saved list
// is kept in order and, with a log, each save appends "library.save". While
// `failSaves` is set, a save is counted in `failedSaves` and changes nothing.
class FakeLibraryPersistence final : public library::LibraryPersisting {
public:
    library::LibraryLoadResult load() override
    {
        ++loads;
        return stored;
    }
    Result<void> save(const std::vector<library::PersistedSlotRecord>& records) override
    {
        if (failSaves) {
            ++failedSaves;
            return Error{"disk full"};
        }
        ++saves;
        saved.push_back(records);
        if (log)
            log->add("library.save");
        return {};
    }

    library::LibraryLoadResult stored;
    std::shared_ptr<CallLog> log;
    int loads = 0;
    int saves = 0;
    bool failSaves = false;
    int failedSaves = 0;
    std::vector<std::vector<library::PersistedSlotRecord>> saved;
};

}  // namespace kel::test
