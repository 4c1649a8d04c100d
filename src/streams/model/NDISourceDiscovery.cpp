#include "streams/model/NDISourceDiscovery.h"

#include "platform/MainExecutor.h"
#include "platform/SerialQueue.h"
#include "streams/model/SourceNormalization.h"

#include <algorithm>
#include <mutex>

namespace kel::streams {

struct NDISourceDiscovery::Poller {
    std::unique_ptr<NdiDiscoveryBackend> backend;
    std::shared_ptr<MainExecutor> mainExecutor;
    DiscoveryTiming timing;
    std::weak_ptr<Observable<std::vector<NDISourceDescriptor>>> sources;
    std::mutex stateLock;  // guards running; never held across a runtime call
    bool running = true;

    bool isRunning()
    {
        std::lock_guard lock(stateLock);
        return running;
    }

    void readAndPublish()
    {
        std::vector<NDISourceDescriptor> read;
        for (auto& raw : backend->sources(kMaxSources))
            if (raw.name)
                read.push_back({std::move(*raw.name), std::move(raw.urlAddress)});
        mainExecutor->post([sources = sources, list = normalizeNDISources(std::move(read))] {
            // An unchanged network notifies nobody.
            if (auto target = sources.lock(); target && target->get() != list)
                target->set(list);
        });
    }

    void loop()
    {
        readAndPublish();
        while (isRunning()) {
            // The list is read after every wait, changed or not.
            backend->waitForSources(timing.ndiWait);
            if (!isRunning())
                return;
            readAndPublish();
        }
    }
};

NDISourceDiscovery::NDISourceDiscovery(NDIRuntimeStatus status)
    : m_runtimeStatus(std::move(status))
    , m_sources(std::make_shared<Observable<std::vector<NDISourceDescriptor>>>())
{
}

NDISourceDiscovery::NDISourceDiscovery(std::unique_ptr<NdiDiscoveryBackend> backend,
                                       std::shared_ptr<MainExecutor> mainExecutor, DiscoveryTiming timing)
    : m_runtimeStatus(NDIRuntimeStatus::available())
    , m_sources(std::make_shared<Observable<std::vector<NDISourceDescriptor>>>())
{
    if (!backend->load()) {
        m_runtimeStatus = NDIRuntimeStatus::unavailable(backend->status());
        return;
    }
    // Loaded but without a finder nothing can be listed: say that, not the
    // loader's success text.
    if (!backend->createFinder()) {
        m_runtimeStatus = NDIRuntimeStatus::unavailable("The NDI runtime could not create a source finder.");
        return;
    }
    m_poller = std::make_shared<Poller>();
    m_poller->backend = std::move(backend);
    m_poller->mainExecutor = std::move(mainExecutor);
    m_poller->timing = timing;
    m_poller->sources = m_sources;
    m_worker = std::make_unique<SerialQueue>("kel.ndi.discovery");
    m_worker->post([poller = m_poller] { poller->loop(); });
}

NDISourceDiscovery::~NDISourceDiscovery()
{
    stop();
}

void NDISourceDiscovery::stop()
{
    if (m_stopped || !m_poller)
        return;
    m_stopped = true;
    {
        std::lock_guard lock(m_poller->stateLock);
        m_poller->running = false;
    }
    m_worker->shutdown();
    m_poller->backend->destroyFinder();
}

bool NDISourceDiscovery::containsSource(const std::string& sourceName) const
{
    return descriptor(sourceName).has_value();
}

std::optional<NDISourceDescriptor> NDISourceDiscovery::descriptor(const std::string& sourceName) const
{
    const auto& list = m_sources->get();
    const auto it = std::ranges::find(list, sourceName, &NDISourceDescriptor::sourceName);
    if (it == list.end())
        return std::nullopt;
    return *it;
}

}  // namespace kel::streams
