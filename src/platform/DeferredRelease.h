#pragma once

#include "platform/SerialQueue.h"

#include <memory>
#include <vector>

namespace kel {

// Takes the last reference to heavy objects (receivers, video and shader
// sources, snapshots and inputs naming them) so that their destructors never
// run on the render thread, the snapshot builder or the object's own threads:
// the references are dropped on the queue "kel.release".
//
// Thread-safe. Owned by the composition root, which makes it first and shuts
// it down last. A reference that is not the last costs one task and nothing
// else, so callers never look at use_count().
class DeferredRelease {
public:
    DeferredRelease();
    ~DeferredRelease();  // shutdown()
    DeferredRelease(const DeferredRelease&) = delete;
    DeferredRelease& operator=(const DeferredRelease&) = delete;

    // Never blocks. Once shut down the references are dropped in place, on
    // the caller's thread. Null references are ignored.
    void release(std::shared_ptr<const void> reference);
    void release(std::vector<std::shared_ptr<const void>> references);

    // Drops what is queued, then joins the queue. Idempotent.
    void shutdown();

private:
    SerialQueue m_queue;
};

}  // namespace kel
