/*
 * Routes the bridge's receiver teardowns through a DeferredRelease. Each teardown is wrapped in a
 * shared object that runs it when destroyed, and that reference is handed to the release target.
 */
#include "streams/NdiReleaseHook.h"

#include "platform/DeferredRelease.h"
#include "streams/bridge/NdiBridge.h"

#include <functional>
#include <utility>

namespace kel::streams {

namespace {

// A reference whose last drop runs the teardown, wherever that happens.
class TeardownOnRelease {
public:
    explicit TeardownOnRelease(std::function<void()> teardown)
        : m_teardown(std::move(teardown))
    {
    }
    TeardownOnRelease(const TeardownOnRelease&) = delete;
    TeardownOnRelease& operator=(const TeardownOnRelease&) = delete;
    ~TeardownOnRelease()
    {
        // An empty teardown function is skipped.
        if (m_teardown)
            m_teardown();
    }

private:
    std::function<void()> m_teardown;
};

}  // namespace

void installNdiReleaseHook(const std::shared_ptr<DeferredRelease>& deferredRelease)
{
    ndi_bridge_set_release_hook([weak = std::weak_ptr<DeferredRelease>(deferredRelease)](
                                    std::function<void()> teardown) {
        // If the target is gone, the only reference drops at the end of this lambda, so the
        // teardown runs right here on the calling thread.
        auto reference = std::make_shared<const TeardownOnRelease>(std::move(teardown));
        if (auto target = weak.lock())
            target->release(std::move(reference));
    });
}

}  // namespace kel::streams
