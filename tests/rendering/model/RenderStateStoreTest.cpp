/*
 * Checks the render state store as a versioned holder of shared snapshots. Each store returns the
 * snapshot it replaced and raises the version by one, and read returns a snapshot and a version as
 * a pair. A reader thread runs against twenty thousand stores and checks that the pair is never
 * torn and that the version never goes backwards.
 */
#include "rendering/model/RenderStateStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace kel::rendering {
namespace {

// Tags a snapshot with its ordinal in two places, so equality checks and the concurrent check can
// tell which store produced it.
RenderStateSnapshot snapshotNumbered(int ordinal)
{
    RenderStateSnapshot snapshot;
    snapshot.master.intensity = ordinal;
    snapshot.layers[control::LayerID::l2].blurRadius = ordinal;
    return snapshot;
}

TEST(RenderStateStoreTest, EmptyUntilTheFirstStoreThenOneVersionPerStore)
{
    RenderStateStore store;
    const auto empty = store.read();
    EXPECT_EQ(empty.snapshot, nullptr);
    EXPECT_EQ(empty.version, 0u);

    EXPECT_EQ(store.store(snapshotNumbered(1)), nullptr);
    const auto first = store.read().snapshot;
    const auto replaced = store.store(snapshotNumbered(2));
    // The very object stored before, not a copy.
    EXPECT_EQ(replaced, first);
    ASSERT_NE(replaced, nullptr);
    EXPECT_EQ(*replaced, snapshotNumbered(1));
    const auto reading = store.read();
    ASSERT_NE(reading.snapshot, nullptr);
    EXPECT_EQ(reading.version, 2u);
    EXPECT_EQ(*reading.snapshot, snapshotNumbered(2));
    // Only the l2 entry written by snapshotNumbered is present; no other layer entries appear.
    EXPECT_FALSE(reading.snapshot->layers.contains(control::LayerID::l1));
}

TEST(RenderStateStoreTest, ReaderNeverPairsASnapshotWithAnotherVersion)
{
    RenderStateStore store;
    constexpr int kStores = 20000;
    std::atomic<bool> done{false};
    int mismatches = 0;
    int backwards = 0;
    std::thread reader([&] {
        std::uint64_t last = 0;
        while (!done.load()) {
            const auto reading = store.read();
            if (!reading.snapshot) {
                // An empty reading is only valid before the first store, while the version is
                // still 0.
                mismatches += reading.version != 0;
                continue;
            }
            // Snapshot n carries intensity n, so any other version read alongside it counts as a
            // mismatch.
            mismatches += reading.snapshot->master.intensity != static_cast<double>(reading.version);
            backwards += reading.version < last;
            last = reading.version;
        }
    });
    // Snapshot n is the n-th store, so its ordinal must equal the version read with it.
    for (int n = 1; n <= kStores; ++n)
        store.store(snapshotNumbered(n));
    done = true;
    reader.join();
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(backwards, 0);
    EXPECT_EQ(store.read().version, static_cast<std::uint64_t>(kStores));
}

}  // namespace
}  // namespace kel::rendering
