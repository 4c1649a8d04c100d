#pragma once

#include "control/ControlStatePersisting.h"
#include "library/persistence/LibraryPersisting.h"
#include "support/appstate/CallLog.h"

#include <memory>

#include <optional>
#include <vector>

namespace kel::test {

// Control-state store in memory: `stored` is what load() returns; every
// save is kept in order.
class FakeControlStatePersistence final : public control::ControlStatePersisting {
public:
    std::optional<control::PersistedControlSnapshot> load() override
    {
        ++loads;
        return stored;
    }
    void save(const control::PersistedControlSnapshot& snapshot) override
    {
        saves.push_back(snapshot);
        stored = snapshot;
    }
    void clear() override
    {
        ++clears;
        stored.reset();
    }

    std::optional<control::PersistedControlSnapshot> stored;
    int loads = 0;
    int clears = 0;
    std::vector<control::PersistedControlSnapshot> saves;
};

// Library store in memory: `stored` is what load() gives; every saved list
// is kept in order and, with a log, each save appends "library.save".
class FakeLibraryPersistence final : public library::LibraryPersisting {
public:
    library::LibraryLoadResult load() override
    {
        ++loads;
        return stored;
    }
    void save(const std::vector<library::PersistedSlotRecord>& records) override
    {
        ++saves;
        saved.push_back(records);
        if (log)
            log->add("library.save");
    }

    library::LibraryLoadResult stored;
    std::shared_ptr<CallLog> log;
    int loads = 0;
    int saves = 0;
    std::vector<std::vector<library::PersistedSlotRecord>> saved;
};

}  // namespace kel::test
