#include "rendering/LayerMediaSource.h"

#include "platform/Log.h"
#include "platform/video/VideoItem.h"
#include "platform/video/VideoOutput.h"

#include <cmath>
#include <future>
#include <thread>

namespace kel::rendering {
namespace {

const auto log = kel::logger("LayerMediaSource");

float storedRate(float rate)
{
    return std::isfinite(rate) && rate > 0.0f ? rate : 0.0f;
}

}  // namespace

std::shared_ptr<LayerMediaSource> LayerMediaSource::create(std::shared_ptr<const MediaClock> clock)
{
    std::shared_ptr<LayerMediaSource> source(new LayerMediaSource(std::move(clock)));
    source->m_self = source;
    return source;
}

LayerMediaSource::LayerMediaSource(std::shared_ptr<const MediaClock> clock)
    : m_clock(std::move(clock))
    , m_counters(std::make_shared<video::VideoCounters>())
    , m_controlQueue("kel.layer.media.source")
{
}

LayerMediaSource::~LayerMediaSource()
{
    shutdown();
}

void LayerMediaSource::post(std::function<void()> work)
{
    // The task holds the source weakly and never locks it: a strong reference
    // here could become the last one, and the destructor would then run on
    // the queue it joins. The raw pointer stays valid while the task runs,
    // because the destructor joins this queue before anything is freed.
    ++m_pendingTasks;
    const bool posted = m_controlQueue.post([this, weak = m_self, work = std::move(work)] {
        if (!weak.expired() && !m_shutDown.load())
            work();
        --m_pendingTasks;
    });
    if (!posted)
        --m_pendingTasks;
}

void LayerMediaSource::setSource(std::optional<std::string> path)
{
    post([this, path = std::move(path)] { loadSource(path); });
}

void LayerMediaSource::setPlayback(float rate, bool loop)
{
    post([this, rate, loop] { applyPlayback(rate, loop); });
}

std::unique_ptr<video::VideoItem> LayerMediaSource::makeItem(const std::string& path,
                                                             std::shared_ptr<video::VideoOutput> output)
{
    // Events arrive on the decode thread and are only handed to the control
    // queue. `this` outlives every decode thread: shutdown() joins them.
    video::VideoItem::Events events;
    events.ended = [this](std::uint64_t generation, std::uint64_t pass) {
        post([this, generation, pass] { handlePlaybackEnded(generation, pass); });
    };
    events.seekDone = [this](std::uint64_t generation, std::uint64_t pass) {
        post([this, generation, pass] { handleSeekCompleted(generation, pass); });
    };
    // The output is compared by address: the item holds it, so it is alive
    // while the item's decode thread sends this event.
    events.failed = [this, path, failedOutput = output.get()](const std::string& reason) {
        log->warn("Cannot play video {}: {}", path, reason);
        std::lock_guard lock(m_stateLock);
        if (m_videoOutput.get() == failedOutput)
            m_outputFailed = true;
    };
    events.endedEarly = [path](const std::string& reason) {
        log->warn("Video {} ends early at its last good frame: {}", path, reason);
    };
    return std::make_unique<video::VideoItem>(path, video::VideoItem::nextGeneration(), std::move(output), m_clock,
                                              m_counters, std::move(events));
}

void LayerMediaSource::loadSource(const std::optional<std::string>& path)
{
    // A failed item counts as absent, so assigning its path again retries.
    const bool haveWorkingItem = m_item && !m_item->failed();
    if (path == m_currentURL && (haveWorkingItem || !path))
        return;
    m_currentURL = path;

    std::unique_ptr<video::VideoItem> old = std::move(m_item);
    if (!path) {
        {
            std::lock_guard lock(m_stateLock);
            m_videoOutput.reset();
            m_lastFrame.reset();
            m_outputFailed = false;
        }
        if (old)
            old->stop();
        return;
    }

    float rate = 0.0f;
    {
        std::lock_guard lock(m_stateLock);
        rate = m_requestedRate;
    }
    auto output = std::make_shared<video::VideoOutput>(rate);
    m_item = makeItem(*path, output);
    {
        std::lock_guard lock(m_stateLock);
        m_videoOutput = std::move(output);
        m_lastFrame.reset();
        m_outputFailed = false;
    }
    if (old)
        old->stop();
    m_item->start();
}

void LayerMediaSource::applyPlayback(float rate, bool loop)
{
    const float stored = storedRate(rate);
    {
        std::lock_guard lock(m_stateLock);
        m_requestedRate = stored;
        m_loopMode = loop;
    }
    // During a pending seek only the stored values change; the seek's
    // completion applies them.
    if (!m_item || m_item->seekPending())
        return;
    const double now = m_clock->now();
    const auto& output = m_item->output();
    output->setRate(now, stored);
    // A play-once video that has ended starts again when looping is switched
    // on with a rate above 0 (the end event that would restart it has passed).
    if (loop && stored > 0.0f && output->atEnd(now))
        m_item->requestSeekToStart();
}

void LayerMediaSource::handlePlaybackEnded(std::uint64_t generation, std::uint64_t pass)
{
    bool loop = true;
    {
        std::lock_guard lock(m_stateLock);
        loop = m_loopMode;
    }
    if (!m_item || m_item->generation() != generation || m_item->pass() != pass || m_item->seekPending())
        return;
    if (loop)
        m_item->requestSeekToStart();
    else
        m_item->output()->setRate(m_clock->now(), 0.0);  // the last frame stays on screen
}

void LayerMediaSource::handleSeekCompleted(std::uint64_t generation, std::uint64_t pass)
{
    if (!m_item || m_item->generation() != generation || m_item->pass() != pass)
        return;
    float rate = 0.0f;
    {
        std::lock_guard lock(m_stateLock);
        rate = m_requestedRate;
    }
    m_item->completeSeek(m_clock->now(), rate);
}

std::shared_ptr<const VideoFrame> LayerMediaSource::currentFrame(double hostTime)
{
    std::shared_ptr<video::VideoOutput> output;
    {
        std::lock_guard lock(m_stateLock);
        output = m_videoOutput;
    }
    if (!output)
        return nullptr;
    auto frame = output->frameFor(hostTime);
    std::lock_guard lock(m_stateLock);
    if (frame) {
        // A frame of an output replaced meanwhile must not become the last
        // frame of the new file.
        if (m_videoOutput == output)
            m_lastFrame = frame;
        return frame;
    }
    return m_lastFrame;
}

bool LayerMediaSource::failed() const noexcept
{
    std::lock_guard lock(m_stateLock);
    return m_outputFailed;
}

void LayerMediaSource::shutdown()
{
    std::lock_guard guard(m_shutdownMutex);
    if (m_controlQueue.isCurrent()) {
        log->error("shutdown() called on the control queue; ignored");
        return;
    }
    m_shutDown = true;
    m_controlQueue.shutdown();  // work already queued sees m_shutDown and does nothing
    if (m_item) {
        m_item->stop();
        m_item.reset();
    }
    std::lock_guard lock(m_stateLock);
    m_videoOutput.reset();
    m_lastFrame.reset();
}

LayerMediaSource::Statistics LayerMediaSource::statistics() const
{
    return m_counters->snapshot();
}

std::optional<double> LayerMediaSource::itemTime(double hostTime) const
{
    std::shared_ptr<video::VideoOutput> output;
    {
        std::lock_guard lock(m_stateLock);
        output = m_videoOutput;
    }
    if (!output)
        return std::nullopt;
    return output->itemTime(hostTime);
}

bool LayerMediaSource::waitUntilSettledForTesting(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto promise = std::make_shared<std::promise<bool>>();
        auto answer = promise->get_future();
        post([this, promise] {
            const bool itemSettled = !m_item || m_item->settled(m_clock->now());
            // This task itself is still counted.
            promise->set_value(itemSettled && m_pendingTasks.load() == 1);
        });
        if (m_shutDown.load())
            return true;
        if (answer.wait_until(deadline) != std::future_status::ready)
            return false;
        try {
            if (answer.get())
                return true;
        } catch (const std::future_error&) {
            return true;  // shut down meanwhile: the check was dropped, nothing runs any more
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void LayerMediaSource::postToControlQueueForTesting(std::function<void()> work)
{
    post(std::move(work));
}

}  // namespace kel::rendering
