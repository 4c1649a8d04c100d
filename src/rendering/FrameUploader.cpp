#include "rendering/FrameUploader.h"

#include "platform/PixelBuffer.h"
#include "platform/gfx/GlContext.h"
#include "platform/gfx/GlError.h"
#include "platform/gfx/PixelUpload.h"
#include "platform/gfx/Texture.h"

#include <epoxy/gl.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <future>

namespace kel::rendering {

namespace {

// How often the sources are looked at between ticks: often enough that a
// receiver frame arriving just after a tick is ready well before the next.
constexpr auto kPollInterval = std::chrono::milliseconds(3);
constexpr std::size_t kReadyPerSource = 2;
constexpr int kUploadsPerTick = 2;
// Textures given back and kept for reuse; the others are deleted.
constexpr std::size_t kMaxReturned = 4;
// Buffers remembered as uploaded or claimed (weakly): a few per layer.
constexpr std::size_t kSeenCapacity = 32;

bool sameBuffer(const std::weak_ptr<const PixelBuffer>& a, const std::shared_ptr<const PixelBuffer>& b)
{
    return !a.owner_before(b) && !b.owner_before(a) && !a.expired();
}

bool signalled(GLsync fence)
{
    const GLenum status = glClientWaitSync(fence, 0, 0);
    return status == GL_ALREADY_SIGNALED || status == GL_CONDITION_SATISFIED;
}

}  // namespace

struct FrameUploader::Ready {
    const void* source = nullptr;
    const PixelBuffer* key = nullptr;
    std::weak_ptr<const PixelBuffer> buffer;
    std::shared_ptr<gfx::Texture> texture;
    GLsync fence = nullptr;
    std::uint64_t order = 0;
};

struct FrameUploader::Pending {
    const void* source = nullptr;
    std::shared_ptr<const PixelBuffer> buffer;
    std::uint64_t order = 0;
};

// What the upload thread, the render thread and the textures handed out
// share; the textures' deleters keep it alive.
struct FrameUploader::State {
    struct Returned {
        std::shared_ptr<gfx::Texture> texture;
        GLsync fence = nullptr;  // of the render context, made when it let go
    };

    explicit State(gfx::GlContext& render)
        : renderContext(&render)
    {
    }

    // Where a texture handed out goes when the render thread lets go of it.
    void giveBack(std::shared_ptr<gfx::Texture> texture);
    void poke()
    {
        std::lock_guard lock(mutex);
        poked = true;
        wake.notify_all();
    }

    const gfx::GlContext* const renderContext;
    mutable std::mutex mutex;  // guards everything below
    std::condition_variable wake;      // the upload thread waits on it
    std::condition_variable uploaded;  // take() waits on it for an upload under way
    bool stopping = false;
    bool poked = false;
    std::vector<Source> sources;
    // Per source (same order): the uploads left until the next tick. A
    // source publishing faster than the ticks costs at most this many per
    // tick; two, so that a frame arriving early does not keep a second one
    // within the same tick from being ready in time.
    std::vector<int> uploadsLeft;
    double nextTickTime = 0;
    std::vector<Pending> pending;  // at most one per source
    const PixelBuffer* inProgress = nullptr;
    std::vector<Ready> ready;
    std::vector<Returned> returned;
    std::vector<std::pair<const PixelBuffer*, std::weak_ptr<const PixelBuffer>>> seen;
    std::size_t seenNext = 0;
    std::uint64_t order = 0;
    Statistics stats;
};

void FrameUploader::State::giveBack(std::shared_ptr<gfx::Texture> texture)
{
    // The fence marks the render context's last use: the texture is written
    // again only once it has signalled. Without the render context current
    // here no fence can be made, so the texture is deleted instead.
    GLsync fence = nullptr;
    if (gfx::GlContext::current() == renderContext)
        fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    {
        std::lock_guard lock(mutex);
        if (fence && !stopping && returned.size() < kMaxReturned) {
            returned.push_back({std::move(texture), fence});
            return;
        }
    }
    if (fence)
        glDeleteSync(fence);
    // Its deletion waits in the upload context's queue for the upload thread.
    texture.reset();
    poke();
}

FrameUploader::FrameUploader(std::unique_ptr<gfx::GlContext> context, gfx::GlContext& renderContext,
                             UploadHook beforeUpload)
    : m_state(std::make_shared<State>(renderContext))
    , m_beforeUpload(std::move(beforeUpload))
{
    if (!context)
        throw gfx::GlError("no upload context");
    std::promise<std::string> started;
    auto failure = started.get_future();
    m_thread = std::thread([this, &started, context = std::move(context)]() mutable {
        pthread_setname_np(pthread_self(), "kel.upload");  // at most 15 characters
        if (!context->makeCurrent()) {
            started.set_value("the upload context cannot be made current on its thread");
            return;  // the context goes here, on its own thread
        }
        started.set_value({});
        run(std::move(context));
    });
    const std::string reason = failure.get();
    if (!reason.empty()) {
        m_thread.join();
        throw gfx::GlError(reason);
    }
}

FrameUploader::~FrameUploader()
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
        m_state->wake.notify_all();
        m_state->uploaded.notify_all();
    }
    m_thread.join();
    std::vector<Source> sources;
    {
        std::lock_guard lock(m_state->mutex);
        sources.swap(m_state->sources);
    }
}

std::vector<FrameUploader::Source> FrameUploader::watch(std::vector<Source> sources, double nextTickTime)
{
    State& s = *m_state;
    std::vector<Pending> cancelled;  // buffers dropped outside the lock
    {
        std::lock_guard lock(s.mutex);
        s.nextTickTime = nextTickTime;
        if (sources != s.sources) {
            s.sources.swap(sources);
            s.uploadsLeft.resize(s.sources.size());
            // Uploads waiting for a source no longer shown are not needed.
            auto watched = [&s](const Pending& p) {
                return std::any_of(s.sources.begin(), s.sources.end(), [&p](const Source& source) {
                    return p.source == source.video.get() || p.source == source.receiver.get();
                });
            };
            auto gone = std::stable_partition(s.pending.begin(), s.pending.end(), watched);
            std::move(gone, s.pending.end(), std::back_inserter(cancelled));
            s.pending.erase(gone, s.pending.end());
        } else {
            sources.clear();
        }
        std::fill(s.uploadsLeft.begin(), s.uploadsLeft.end(), kUploadsPerTick);
        s.poked = true;
        s.wake.notify_all();
    }
    return sources;
}

std::optional<gfx::PreparedTexture> FrameUploader::take(const std::shared_ptr<const PixelBuffer>& buffer,
                                                         double& waitedSeconds)
{
    if (!buffer)
        return std::nullopt;
    State& s = *m_state;
    std::shared_ptr<const PixelBuffer> cancelled;  // dropped outside the lock
    std::unique_lock lock(s.mutex);
    if (s.inProgress == buffer.get()) {
        ++s.stats.renderWaits;
        const auto start = std::chrono::steady_clock::now();
        s.uploaded.wait(lock, [&] { return s.inProgress != buffer.get() || s.stopping; });
        waitedSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const auto found = std::find_if(s.ready.begin(), s.ready.end(), [&](const Ready& r) {
        return r.key == buffer.get() && sameBuffer(r.buffer, buffer);
    });
    if (found != s.ready.end()) {
        std::shared_ptr<gfx::Texture> texture = std::move(found->texture);
        gfx::Texture* raw = texture.get();
        const GLsync fence = found->fence;
        s.ready.erase(found);
        ++s.stats.taken;
        // The render thread's reference: when it goes, the texture comes back.
        std::shared_ptr<gfx::Texture> handed(
            raw, [state = m_state, texture = std::move(texture)](gfx::Texture*) mutable {
                state->giveBack(std::move(texture));
            });
        return gfx::PreparedTexture{std::move(handed), fence};
    }
    // The render thread uploads it now: it must not be uploaded here later.
    const auto waiting = std::find_if(s.pending.begin(), s.pending.end(),
                                      [&](const Pending& p) { return p.buffer == buffer; });
    if (waiting != s.pending.end()) {
        cancelled = std::move(waiting->buffer);
        s.pending.erase(waiting);
    }
    markSeenLocked(buffer);
    return std::nullopt;
}

FrameUploader::Statistics FrameUploader::statistics() const
{
    std::lock_guard lock(m_state->mutex);
    Statistics stats = m_state->stats;
    stats.waiting = m_state->pending.size();
    return stats;
}

bool FrameUploader::seenLocked(const std::shared_ptr<const PixelBuffer>& buffer) const
{
    const auto& seen = m_state->seen;
    return std::any_of(seen.begin(), seen.end(),
                       [&](const auto& entry) { return entry.first == buffer.get() && sameBuffer(entry.second, buffer); });
}

void FrameUploader::markSeenLocked(const std::shared_ptr<const PixelBuffer>& buffer)
{
    State& s = *m_state;
    if (seenLocked(buffer))
        return;
    if (s.seen.size() < kSeenCapacity) {
        s.seen.emplace_back(buffer.get(), buffer);
        return;
    }
    s.seen[s.seenNext] = {buffer.get(), buffer};
    s.seenNext = (s.seenNext + 1) % kSeenCapacity;
}

void FrameUploader::pollLocked()
{
    State& s = *m_state;
    for (const Source& source : s.sources) {
        const void* key = source.video ? static_cast<const void*>(source.video.get())
                                       : static_cast<const void*>(source.receiver.get());
        std::shared_ptr<const PixelBuffer> buffer;
        if (source.video)
            buffer = source.video->upcomingFramePixels(s.nextTickTime);
        else if (source.receiver)
            buffer = source.receiver->takeLatestPixelBuffer();
        if (!buffer || buffer->format() != PixelFormat::bgra8 || buffer.get() == s.inProgress || seenLocked(buffer))
            continue;
        const auto slot = std::find_if(s.pending.begin(), s.pending.end(), [key](const Pending& p) { return p.source == key; });
        if (slot == s.pending.end()) {
            s.pending.push_back({key, std::move(buffer), ++s.order});
        } else if (slot->buffer != buffer) {
            ++s.stats.dropped;
            std::swap(slot->buffer, buffer);  // the older one is dropped below, still under the lock
            slot->order = ++s.order;
        }
    }
}

std::size_t FrameUploader::sourceIndexLocked(const void* key) const
{
    const auto& sources = m_state->sources;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (sources[i].video.get() == key || sources[i].receiver.get() == key)
            return i;
    }
    return sources.size();
}

void FrameUploader::pruneReadyLocked(std::vector<Ready>& released)
{
    State& s = *m_state;
    for (auto it = s.ready.begin(); it != s.ready.end();) {
        if (it->buffer.expired()) {
            ++s.stats.unused;
            released.push_back(std::move(*it));
            it = s.ready.erase(it);
        } else {
            ++it;
        }
    }
}

std::shared_ptr<gfx::Texture> FrameUploader::textureFor(const PixelBuffer& buffer, gfx::GlContext& context)
{
    State& s = *m_state;
    std::shared_ptr<gfx::Texture> texture;
    std::vector<State::Returned> freed;
    {
        std::lock_guard lock(s.mutex);
        for (auto it = s.returned.begin(); it != s.returned.end();) {
            const bool fits = it->texture->width() == buffer.width() && it->texture->height() == buffer.height();
            // Textures of another size stay for their own frames unless they
            // crowd out this size.
            const bool full = s.returned.size() >= kMaxReturned;
            if ((fits && !texture) || full) {
                if (signalled(it->fence)) {
                    if (fits && !texture)
                        texture = std::move(it->texture);
                    freed.push_back(std::move(*it));
                    it = s.returned.erase(it);
                    continue;
                }
            }
            ++it;
        }
        if (texture)
            ++s.stats.texturesReused;
    }
    for (auto& entry : freed)
        glDeleteSync(entry.fence);
    freed.clear();
    if (!texture)
        texture = gfx::Texture::create(context, buffer.width(), buffer.height(), gfx::TextureFormat::bgra8);
    return texture;
}

void FrameUploader::run(std::unique_ptr<gfx::GlContext> context)
{
    State& s = *m_state;
    const int limit = context->maxTextureSize();
    auto release = [](std::vector<Ready>& entries) {
        for (auto& entry : entries) {
            if (entry.fence)
                glDeleteSync(entry.fence);
        }
        entries.clear();  // the upload context is current: the textures go at once
    };

    std::unique_lock lock(s.mutex);
    while (!s.stopping) {
        const bool uploadWaiting = std::any_of(s.pending.begin(), s.pending.end(), [&](const Pending& p) {
            const std::size_t index = sourceIndexLocked(p.source);
            return index < s.uploadsLeft.size() && s.uploadsLeft[index] > 0;
        });
        if (!s.poked && !uploadWaiting) {
            const auto woken = [&s] { return s.stopping || s.poked; };
            if (s.sources.empty())
                s.wake.wait(lock, woken);
            else
                s.wake.wait_for(lock, kPollInterval, woken);
        }
        s.poked = false;
        if (s.stopping)
            break;
        std::vector<Ready> released;
        pruneReadyLocked(released);
        pollLocked();
        Pending job;
        auto next = s.pending.end();
        std::size_t nextIndex = 0;
        for (auto it = s.pending.begin(); it != s.pending.end(); ++it) {
            const std::size_t index = sourceIndexLocked(it->source);
            if (index < s.uploadsLeft.size() && s.uploadsLeft[index] > 0 &&
                (next == s.pending.end() || it->order < next->order)) {
                next = it;
                nextIndex = index;
            }
        }
        if (next != s.pending.end()) {
            --s.uploadsLeft[nextIndex];
            job = std::move(*next);
            s.pending.erase(next);
            s.inProgress = job.buffer.get();
        }
        lock.unlock();

        release(released);
        context->runDeferredDeletions();
        if (job.buffer) {
            const PixelBuffer& buffer = *job.buffer;
            std::shared_ptr<gfx::Texture> texture;
            GLsync fence = nullptr;
            if (buffer.width() <= limit && buffer.height() <= limit) {
                if (m_beforeUpload)
                    m_beforeUpload(buffer);
                texture = textureFor(buffer, *context);
                gfx::uploadPixelRows(buffer, texture->name(), buffer.width(), GL_BGRA);
                fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
                // Flushed, so a wait in the render context can end.
                glFlush();
            }
            lock.lock();
            s.inProgress = nullptr;
            markSeenLocked(job.buffer);  // an oversized one is not tried again either
            if (texture) {
                ++s.stats.uploads;
                s.ready.push_back({job.source, job.buffer.get(), job.buffer, std::move(texture), fence, ++s.order});
                const auto ofSource = [&job](const Ready& r) { return r.source == job.source; };
                while (static_cast<std::size_t>(std::count_if(s.ready.begin(), s.ready.end(), ofSource)) >
                       kReadyPerSource) {
                    const auto oldest = std::find_if(s.ready.begin(), s.ready.end(), ofSource);
                    ++s.stats.unused;
                    released.push_back(std::move(*oldest));
                    s.ready.erase(oldest);
                }
            }
            s.uploaded.notify_all();
            lock.unlock();
            release(released);
            job.buffer.reset();
        }
        lock.lock();
    }

    // Shutting down: every object of this context goes while it is current.
    std::vector<Ready> ready = std::move(s.ready);
    std::vector<State::Returned> returned = std::move(s.returned);
    std::vector<Pending> pending = std::move(s.pending);
    s.ready.clear();
    s.returned.clear();
    s.pending.clear();
    lock.unlock();
    release(ready);
    for (auto& entry : returned)
        glDeleteSync(entry.fence);
    returned.clear();
    pending.clear();
    context->runDeferredDeletions();
    context->retire();
    context.reset();
}

}  // namespace kel::rendering
