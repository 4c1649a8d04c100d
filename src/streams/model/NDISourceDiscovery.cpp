/*
 * Loads the NDI runtime through the backend, makes a finder and starts a poll loop. Each pass
 * reads up to kMaxSources entries, keeps the named ones, normalises them and posts them to the
 * main thread. Each wait blocks in the finder. A failed load or finder leaves a fixed unavailable
 * status and no loop. Lookups search the current list.
 */
#include "streams/model/NDISourceDiscovery.h"

#include "streams/model/DiscoveryPollLoop.h"
#include "streams/model/SourceNormalization.h"

#include <algorithm>

namespace kel::streams {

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
    // On either failure the backend dies with this constructor, and m_backend and m_poll stay
    // null; stop() checks m_poll for that case.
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
    // Shared only after both steps succeed, so the loop's lambdas and stop() use the one backend.
    m_backend = std::move(backend);
    auto pass = [backend = m_backend, mainExecutor = std::move(mainExecutor),
                 sources = std::weak_ptr(m_sources)] {
        std::vector<NDISourceDescriptor> read;
        // Entries without a name are skipped; the URL address is kept as given, present or not.
        for (auto& raw : backend->sources(kMaxSources))
            if (raw.name)
                read.push_back({std::move(*raw.name), std::move(raw.urlAddress)});
        publishSources(*mainExecutor, sources, normalizeNDISources(std::move(read)));
    };
    // The finder's own wait cannot be cut short; it is bounded by ndiWait.
    // The list is read after every wait, changed or not.
    auto wait = [backend = m_backend, timeout = timing.ndiWait](InterruptibleWait&) {
        backend->waitForSources(timeout);
    };
    m_poll = std::make_unique<DiscoveryPollLoop>("kel.ndi.discovery", std::move(pass), std::move(wait));
}

NDISourceDiscovery::~NDISourceDiscovery()
{
    stop();
}

void NDISourceDiscovery::stop()
{
    // An object without a loop has nothing to stop, and a second call finds m_stopped set.
    if (m_stopped || !m_poll)
        return;
    m_stopped = true;
    m_poll->stop();
    // Runs after the loop has joined, so no finder call can still be running on the worker.
    m_backend->destroyFinder();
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
