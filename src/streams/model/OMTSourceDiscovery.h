#pragma once

#include "platform/Observable.h"
#include "streams/model/DiscoveryTiming.h"
#include "streams/model/OMTSourceDescriptor.h"
#include "streams/model/OmtDiscoveryBackend.h"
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

// The OMT sources currently found on the network and the OMT runtime's
// status. Made with a backend, it loads the runtime and reads the address
// list on its own queue ("kel.omt.discovery") once per pause, publishing the
// normalised list on the main thread only when it changed; it is available
// when the runtime loaded. Made with a fixed
// status (tests), it polls nothing and its list is set by hand.
//
// The list is read and set on the main thread; `runtimeStatus()` is fixed at
// construction and may be read on any thread. stop() (or destruction) ends
// the polling; the object stays readable.
class OMTSourceDiscovery {
public:
    static constexpr std::uint32_t kMaxSources = 256;

    explicit OMTSourceDiscovery(OMTRuntimeStatus status);
    OMTSourceDiscovery(std::unique_ptr<OmtDiscoveryBackend> backend, std::shared_ptr<MainExecutor> mainExecutor,
                       DiscoveryTiming timing = {});
    ~OMTSourceDiscovery();
    OMTSourceDiscovery(const OMTSourceDiscovery&) = delete;
    OMTSourceDiscovery& operator=(const OMTSourceDiscovery&) = delete;

    // The process-wide instance over the OMT runtime in the private library
    // folder, made on first use (once even when several threads ask at the
    // same time) and never destroyed. Later calls ignore the executor.
    static std::shared_ptr<OMTSourceDiscovery> shared(std::shared_ptr<MainExecutor> mainExecutor);
    // Stops the process-wide instance's polling, if it was ever made. At quit.
    static void stopShared();

    const OMTRuntimeStatus& runtimeStatus() const { return m_runtimeStatus; }
    Observable<std::vector<OMTSourceDescriptor>>& sources() { return *m_sources; }
    const Observable<std::vector<OMTSourceDescriptor>>& sources() const { return *m_sources; }

    // Exact text equality against the current list.
    bool containsSource(const std::string& address) const;
    std::optional<OMTSourceDescriptor> descriptor(const std::string& address) const;

    // Ends the polling at once (the pause is cut short) and joins the worker.
    // Idempotent; never on the worker.
    void stop();

private:
    // Set while the object is being built, never afterwards.
    OMTRuntimeStatus m_runtimeStatus;
    // Shared with the publishing tasks, which hold it weakly.
    std::shared_ptr<Observable<std::vector<OMTSourceDescriptor>>> m_sources;
    // Holds the backend; never this object itself. None without a runtime.
    std::unique_ptr<DiscoveryPollLoop> m_poll;
    bool m_stopped = false;
};

}  // namespace kel::streams
