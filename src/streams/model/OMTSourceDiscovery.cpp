/*
 * Loads the OMT runtime through the backend and starts a poll loop. Each pass reads up to
 * kMaxSources addresses, names each with omtDisplayName, normalises the list and posts it to the
 * main thread. Each wait pauses on the stop signal. A failed load leaves a fixed unavailable
 * status and no loop. Lookups search the current list by exact address.
 */
#include "streams/model/OMTSourceDiscovery.h"

#include "streams/model/DiscoveryPollLoop.h"
#include "streams/model/SourceNormalization.h"

#include <algorithm>

namespace kel::streams {

OMTSourceDiscovery::OMTSourceDiscovery(OMTRuntimeStatus status)
    : m_runtimeStatus(std::move(status))
    , m_sources(std::make_shared<Observable<std::vector<OMTSourceDescriptor>>>())
{
}

OMTSourceDiscovery::OMTSourceDiscovery(std::unique_ptr<OmtDiscoveryBackend> backend,
                                       std::shared_ptr<MainExecutor> mainExecutor, DiscoveryTiming timing)
    : m_runtimeStatus(OMTRuntimeStatus::available())
    , m_sources(std::make_shared<Observable<std::vector<OMTSourceDescriptor>>>())
{
    if (!backend->load()) {
        m_runtimeStatus = OMTRuntimeStatus::unavailable(backend->status());
        return;
    }
    // The backend is held only by the pass lambda, so it lives as long as the loop's task; missing
    // addresses are skipped.
    auto pass = [backend = std::shared_ptr(std::move(backend)), mainExecutor = std::move(mainExecutor),
                 sources = std::weak_ptr(m_sources)] {
        std::vector<OMTSourceDescriptor> read;
        for (auto& address : backend->addresses(kMaxSources))
            if (address) {
                // Computed before *address is moved into the entry.
                std::string name = omtDisplayName(*address);
                read.push_back({std::move(*address), std::move(name)});
            }
        publishSources(*mainExecutor, sources, normalizeOMTSources(std::move(read)));
    };
    // stop() interrupts `stopping`, so this pause ends at once instead of running out its full
    // omtPause.
    auto wait = [pause = timing.omtPause](InterruptibleWait& stopping) { stopping.waitFor(pause); };
    m_poll = std::make_unique<DiscoveryPollLoop>("kel.omt.discovery", std::move(pass), std::move(wait));
}

OMTSourceDiscovery::~OMTSourceDiscovery()
{
    stop();
}

void OMTSourceDiscovery::stop()
{
    if (m_stopped || !m_poll)
        return;
    m_stopped = true;
    m_poll->stop();
}

bool OMTSourceDiscovery::containsSource(const std::string& address) const
{
    return descriptor(address).has_value();
}

std::optional<OMTSourceDescriptor> OMTSourceDiscovery::descriptor(const std::string& address) const
{
    const auto& list = m_sources->get();
    const auto it = std::ranges::find(list, address, &OMTSourceDescriptor::address);
    if (it == list.end())
        return std::nullopt;
    return *it;
}

}  // namespace kel::streams
