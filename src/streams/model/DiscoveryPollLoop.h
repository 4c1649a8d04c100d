#pragma once

#include "platform/InterruptibleWait.h"
#include "platform/MainExecutor.h"
#include "platform/Observable.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kel {
class SerialQueue;
}  // namespace kel

namespace kel::streams {

// The poll loop of one network's source discovery, on a queue of its own:
// one pass at once, then a wait and another pass, until stop(). The pass and
// the wait run on the worker and must not hold the discovery itself, only
// what it shares with them, so that the discovery can go while a pass runs.
// Made and stopped on one thread (the main thread in the app).
class DiscoveryPollLoop {
public:
    // Reads the source list once and publishes it.
    using Pass = std::function<void()>;
    // Waits before the next pass. stop() interrupts `stopping`: a wait on it
    // returns at once; a wait that cannot use it (a runtime's own blocking
    // call) must be bounded, as stop() waits for it to end.
    using Wait = std::function<void(InterruptibleWait& stopping)>;

    DiscoveryPollLoop(std::string queueLabel, Pass pass, Wait wait);
    ~DiscoveryPollLoop();
    DiscoveryPollLoop(const DiscoveryPollLoop&) = delete;
    DiscoveryPollLoop& operator=(const DiscoveryPollLoop&) = delete;

    // Ends the loop after the pass or wait in progress and joins the worker;
    // no pass starts afterwards. Idempotent; never on the worker.
    void stop();

private:
    struct Loop;
    std::shared_ptr<Loop> m_loop;
    std::unique_ptr<SerialQueue> m_worker;
};

// Hands a freshly read list to the main thread, where it replaces the current
// one only when it differs: an unchanged network notifies nobody. Nothing
// happens once the list's owner is gone.
template <typename Descriptor>
void publishSources(MainExecutor& mainExecutor, std::weak_ptr<Observable<std::vector<Descriptor>>> sources,
                    std::vector<Descriptor> list)
{
    mainExecutor.post([sources = std::move(sources), list = std::move(list)] {
        if (auto target = sources.lock(); target && target->get() != list)
            target->set(list);
    });
}

}  // namespace kel::streams
