#pragma once

#include "platform/Observable.h"
#include "streams/model/OMTSourceDescriptor.h"
#include "streams/model/NetworkRuntimeStatus.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kel::streams {

// The OMT sources currently found on the network and the OMT runtime's
// status. This build has no OMT runtime: the process-wide instance reports it
// unavailable and its list stays empty; tests make their own with a status of
// their choice and set the list. The list is read and set on the main thread;
// `runtimeStatus()` is fixed at construction and may be read on any thread.
class OMTSourceDiscovery {
public:
    explicit OMTSourceDiscovery(OMTRuntimeStatus status);
    OMTSourceDiscovery(const OMTSourceDiscovery&) = delete;
    OMTSourceDiscovery& operator=(const OMTSourceDiscovery&) = delete;

    // The process-wide instance, made on first use, once even when several
    // threads ask at the same time.
    static std::shared_ptr<OMTSourceDiscovery> shared();

    const OMTRuntimeStatus& runtimeStatus() const { return m_runtimeStatus; }
    Observable<std::vector<OMTSourceDescriptor>>& sources() { return m_sources; }
    const Observable<std::vector<OMTSourceDescriptor>>& sources() const { return m_sources; }

    // Exact text equality against the current list.
    bool containsSource(const std::string& address) const;
    std::optional<OMTSourceDescriptor> descriptor(const std::string& address) const;

private:
    const OMTRuntimeStatus m_runtimeStatus;
    Observable<std::vector<OMTSourceDescriptor>> m_sources;
};

}  // namespace kel::streams
