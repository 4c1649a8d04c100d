#pragma once

#include "control/ControlStatePersisting.h"
#include "library/persistence/LibraryPersisting.h"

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

// Counts every call; the central state must not call it until the library
// is restored and saved by the slot operations.
class FakeLibraryPersistence final : public library::LibraryPersisting {
public:
    library::LibraryLoadResult load() override
    {
        ++loads;
        return {};
    }
    void save(const std::vector<library::PersistedSlotRecord>&) override { ++saves; }

    int loads = 0;
    int saves = 0;
};

}  // namespace kel::test
