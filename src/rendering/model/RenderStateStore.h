#pragma once

#include "rendering/model/RenderStateSnapshot.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace kel::rendering {

// Hands render snapshots from the snapshot-building queue to the render queue.
// The snapshot and its version are always read and written together under one
// lock, so a reader never pairs a new snapshot with an old version. Owned by
// the render engine; thread-safe.
class RenderStateStore {
public:
    struct Reading {
        std::shared_ptr<const RenderStateSnapshot> snapshot;  // null until the first store
        std::uint64_t version = 0;
    };

    // Replaces the snapshot and adds 1 to the version (wrapping at the top of
    // the 64-bit range). Returns the snapshot it replaced (null at the first
    // store): it may hold the last reference to a live source, so the caller
    // decides on which thread it dies.
    std::shared_ptr<const RenderStateSnapshot> store(RenderStateSnapshot snapshot);

    Reading read() const;

private:
    mutable std::mutex m_mutex;  // guards the two fields below
    std::shared_ptr<const RenderStateSnapshot> m_snapshot;
    std::uint64_t m_version = 0;
};

}  // namespace kel::rendering
