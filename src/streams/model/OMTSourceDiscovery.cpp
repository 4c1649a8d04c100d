#include "streams/model/OMTSourceDiscovery.h"

#include "platform/InterruptibleWait.h"
#include "platform/MainExecutor.h"
#include "platform/SerialQueue.h"
#include "streams/model/SourceNormalization.h"

#include <algorithm>

namespace kel::streams {

struct OMTSourceDiscovery::Poller {
    std::unique_ptr<OmtDiscoveryBackend> backend;
    std::shared_ptr<MainExecutor> mainExecutor;
    DiscoveryTiming timing;
    std::weak_ptr<Observable<std::vector<OMTSourceDescriptor>>> sources;
    InterruptibleWait pause;  // interrupted once stopped

    void readAndPublish()
    {
        std::vector<OMTSourceDescriptor> read;
        for (auto& address : backend->addresses(kMaxSources))
            if (address) {
                std::string name = omtDisplayName(*address);
                read.push_back({std::move(*address), std::move(name)});
            }
        mainExecutor->post([sources = sources, list = normalizeOMTSources(std::move(read))] {
            if (auto target = sources.lock(); target && target->get() != list)
                target->set(list);
        });
    }

    void loop()
    {
        readAndPublish();
        while (!pause.interrupted()) {
            pause.waitFor(timing.omtPause);
            if (pause.interrupted())
                return;
            readAndPublish();
        }
    }
};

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
    m_poller = std::make_shared<Poller>();
    m_poller->backend = std::move(backend);
    m_poller->mainExecutor = std::move(mainExecutor);
    m_poller->timing = timing;
    m_poller->sources = m_sources;
    m_worker = std::make_unique<SerialQueue>("kel.omt.discovery");
    m_worker->post([poller = m_poller] { poller->loop(); });
}

OMTSourceDiscovery::~OMTSourceDiscovery()
{
    stop();
}

void OMTSourceDiscovery::stop()
{
    if (m_stopped || !m_poller)
        return;
    m_stopped = true;
    m_poller->pause.interrupt();
    m_worker->shutdown();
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
