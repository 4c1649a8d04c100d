#pragma once

#include "platform/Observable.h"
#include "streams/model/NDISourceDescriptor.h"
#include "streams/model/NetworkRuntimeStatus.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kel::streams {

// The NDI sources currently found on the network and the NDI runtime's
// status. This build has no NDI runtime: the process-wide instance reports it
// unavailable and its list stays empty; tests make their own with a status of
// their choice and set the list. The list is read and set on the main thread;
// `runtimeStatus()` is fixed at construction and may be read on any thread.
class NDISourceDiscovery {
public:
    explicit NDISourceDiscovery(NDIRuntimeStatus status);
    NDISourceDiscovery(const NDISourceDiscovery&) = delete;
    NDISourceDiscovery& operator=(const NDISourceDiscovery&) = delete;

    // The process-wide instance, made on first use, once even when several
    // threads ask at the same time.
    static std::shared_ptr<NDISourceDiscovery> shared();

    const NDIRuntimeStatus& runtimeStatus() const { return m_runtimeStatus; }
    Observable<std::vector<NDISourceDescriptor>>& sources() { return m_sources; }
    const Observable<std::vector<NDISourceDescriptor>>& sources() const { return m_sources; }

    // Exact text equality against the current list.
    bool containsSource(const std::string& sourceName) const;
    std::optional<NDISourceDescriptor> descriptor(const std::string& sourceName) const;

private:
    const NDIRuntimeStatus m_runtimeStatus;
    Observable<std::vector<NDISourceDescriptor>> m_sources;
};

}  // namespace kel::streams
