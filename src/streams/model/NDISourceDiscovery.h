#pragma once

#include "platform/Observable.h"
#include "streams/model/DiscoveryTiming.h"
#include "streams/model/NDISourceDescriptor.h"
#include "streams/model/NdiDiscoveryBackend.h"
#include "streams/model/NetworkRuntimeStatus.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kel {
class MainExecutor;
}  // namespace kel

namespace kel::streams {

class DiscoveryPollLoop;

// The NDI sources currently found on the network and the NDI runtime's
// status. Made with a backend, it loads the runtime, makes a source finder
// and polls it on its own queue ("kel.ndi.discovery"), publishing the
// normalised list on the main thread only when it changed; it is available
// only when the runtime loaded and a finder was made. Made with a fixed
// status (tests), it polls nothing and its list is set by hand.
//
// The list is read and set on the main thread; `runtimeStatus()` is fixed at
// construction and may be read on any thread. stop() (or destruction) ends
// the polling; the object stays readable.
class NDISourceDiscovery {
public:
    static constexpr std::uint32_t kMaxSources = 256;

    explicit NDISourceDiscovery(NDIRuntimeStatus status);
    NDISourceDiscovery(std::unique_ptr<NdiDiscoveryBackend> backend, std::shared_ptr<MainExecutor> mainExecutor,
                       DiscoveryTiming timing = {});
    ~NDISourceDiscovery();
    NDISourceDiscovery(const NDISourceDiscovery&) = delete;
    NDISourceDiscovery& operator=(const NDISourceDiscovery&) = delete;

    // The process-wide instance over the NDI runtime in the private library
    // folder, made on first use (once even when several threads ask at the
    // same time) and never destroyed. Later calls ignore the executor.
    static std::shared_ptr<NDISourceDiscovery> shared(std::shared_ptr<MainExecutor> mainExecutor);
    // Stops the process-wide instance's polling, if it was ever made. At quit.
    static void stopShared();

    const NDIRuntimeStatus& runtimeStatus() const { return m_runtimeStatus; }
    Observable<std::vector<NDISourceDescriptor>>& sources() { return *m_sources; }
    const Observable<std::vector<NDISourceDescriptor>>& sources() const { return *m_sources; }

    // Exact text equality against the current list.
    bool containsSource(const std::string& sourceName) const;
    std::optional<NDISourceDescriptor> descriptor(const std::string& sourceName) const;

    // Ends the polling after the pass in progress (the finder's wait is at
    // most DiscoveryTiming::ndiWait) and destroys the finder. Idempotent;
    // never on the worker.
    void stop();

private:
    // Set while the object is being built, never afterwards.
    NDIRuntimeStatus m_runtimeStatus;
    // Shared with the publishing tasks, which hold it weakly.
    std::shared_ptr<Observable<std::vector<NDISourceDescriptor>>> m_sources;
    // Shared with the poll loop, which never holds this object itself; this
    // object destroys the finder once the loop has stopped. None without one.
    std::shared_ptr<NdiDiscoveryBackend> m_backend;
    // None without a runtime (or a finder).
    std::unique_ptr<DiscoveryPollLoop> m_poll;
    bool m_stopped = false;
};

}  // namespace kel::streams
