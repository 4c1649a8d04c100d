#include "rendering/ImageCache.h"

#include "platform/Log.h"
#include "platform/WorkerPool.h"
#include "platform/gfx/GlContext.h"
#include "platform/gfx/Texture.h"

#include <epoxy/gl.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace kel::rendering {

namespace {

const auto& log()
{
    static const auto logger = kel::logger("LayerCompositor");
    return logger;
}

constexpr int kLargestSide = 16384;

}  // namespace

// One decode, shared by the cache (while it waits for it) and the task that
// runs it. `wanted` is cleared when nothing asks for the picture any more, so
// that a task not yet started skips the decode.
struct ImageCache::Decode {
    std::atomic<bool> wanted{true};
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Result<images::DecodedImage>> result;  // guarded by mutex
};

ImageCache::ImageCache(gfx::GlContext& context, const MediaClock& clock, WorkerPool& decoding, Decoder decoder,
                       std::uint64_t byteBudget)
    : m_context(context)
    , m_clock(clock)
    , m_decoding(decoding)
    , m_decoder(std::move(decoder))
    , m_byteBudget(byteBudget)
{
}

ImageCache::~ImageCache()
{
    for (auto& [key, pending] : m_pending)
        pending.decode->wanted.store(false, std::memory_order_relaxed);
}

ImageCache::FileStamp ImageCache::stampOf(const std::filesystem::path& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return {};
    return {false, static_cast<std::uintmax_t>(info.st_size),
            std::int64_t(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

gfx::Image ImageCache::image(const std::filesystem::path& path)
{
    const std::string& key = path.native();  // no copy: this runs for every still layer of a composed frame
    if (auto found = m_index.find(key); found != m_index.end()) {
        m_entries.splice(m_entries.begin(), m_entries, found->second);
        found->second->askedIn = m_round;
        return found->second->image;
    }
    if (auto pending = m_pending.find(key); pending != m_pending.end()) {
        pending->second.askedIn = m_round;
        return advance(pending);
    }
    const FileStamp stamp = stampOf(path);
    if (auto failed = m_failures.find(key); failed != m_failures.end()) {
        const bool unchanged = failed->second.stamp == stamp;
        if (unchanged && m_clock.now() - failed->second.time < kRetryInterval)
            return {};
    }
    startDecode(path, key, stamp);
    return {};
}

void ImageCache::startDecode(const std::filesystem::path& path, const std::string& key, const FileStamp& stamp)
{
    const int maxSide = std::min(m_context.maxTextureSize(), kLargestSide);
    auto decode = std::make_shared<Decode>();
    // The task holds values only: the cache may be gone when it runs.
    const bool posted = m_decoding.post([decode, decoder = m_decoder, path, maxSide] {
        if (!decode->wanted.load(std::memory_order_relaxed))
            return;
        Result<images::DecodedImage> decoded = decoder(path, maxSide);
        {
            std::lock_guard lock(decode->mutex);
            decode->result.emplace(std::move(decoded));
        }
        decode->done.notify_all();
    });
    if (!posted)
        return;
    Pending& pending = m_pending[key];
    pending.decode = std::move(decode);
    pending.stamp = stamp;
    pending.askedIn = m_round;
}

gfx::Image ImageCache::advance(std::unordered_map<std::string, Pending>::iterator it)
{
    const std::string& key = it->first;
    Pending& pending = it->second;
    if (!pending.pixels) {
        std::optional<Result<images::DecodedImage>> decoded;
        {
            std::lock_guard lock(pending.decode->mutex);
            decoded.swap(pending.decode->result);
        }
        if (!decoded)
            return {};
        if (!accept(key, pending, std::move(*decoded))) {
            m_pending.erase(it);
            return {};
        }
    }
    const images::DecodedImage& pixels = *pending.pixels;
    const std::size_t rowBytes = std::size_t(pixels.width) * 4;
    const int rows = std::min(pixels.height - pending.rowsUploaded,
                              std::max(1, static_cast<int>(kUploadBandBytes / rowBytes)));
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTextureSubImage2D(pending.texture->name(), 0, 0, pending.rowsUploaded, pixels.width, rows, GL_RGBA,
                        GL_UNSIGNED_BYTE, pixels.rgba.data() + rowBytes * std::size_t(pending.rowsUploaded));
    pending.rowsUploaded += rows;
    if (pending.rowsUploaded < pixels.height)
        return {};

    const std::uint64_t bytes = pending.texture->byteSize();
    gfx::Image image = gfx::Image::fromTexture(std::move(pending.texture), gfx::TextureOrientation::topFirst);
    m_failures.erase(key);
    m_entries.push_front({key, image, bytes, m_round});
    m_index[key] = m_entries.begin();
    m_bytes += bytes;
    releaseOnWorker(std::move(pending));
    m_pending.erase(it);
    return image;
}

bool ImageCache::accept(const std::string& key, Pending& pending, Result<images::DecodedImage> decoded)
{
    if (!decoded.ok()) {
        recordFailure(key, pending.stamp, decoded.error().message);
        return false;
    }
    const int maxSide = std::min(m_context.maxTextureSize(), kLargestSide);
    const auto& pixels = decoded.value();
    if (pixels.width < 1 || pixels.height < 1 || pixels.width > maxSide || pixels.height > maxSide ||
        pixels.rgba.size() < std::size_t(pixels.width) * pixels.height * 4) {
        recordFailure(key, pending.stamp, "decoded image has an unusable size");
        return false;
    }
    pending.texture = gfx::Texture::create(m_context, pixels.width, pixels.height, gfx::TextureFormat::rgba8);
    pending.pixels.emplace(std::move(decoded).value());
    return true;
}

void ImageCache::trim()
{
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (it->second.askedIn == m_round) {
            ++it;
            continue;
        }
        it->second.decode->wanted.store(false, std::memory_order_relaxed);
        releaseOnWorker(std::move(it->second));
        it = m_pending.erase(it);
    }
    evictBeyondLimits();
    ++m_round;
}

bool ImageCache::waitForDecodes(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (auto& [key, pending] : m_pending) {
        if (pending.pixels)
            continue;  // decoded, being uploaded
        Decode& decode = *pending.decode;
        std::unique_lock lock(decode.mutex);
        if (!decode.done.wait_until(lock, deadline, [&] { return decode.result.has_value(); }))
            return false;
    }
    return true;
}

void ImageCache::releaseOnWorker(Pending&& pending)
{
    // The texture stays: GL objects go on this thread.
    auto pixels = std::make_shared<std::optional<images::DecodedImage>>(std::move(pending.pixels));
    m_decoding.post([pixels, decode = std::move(pending.decode)] {});
}

void ImageCache::recordFailure(const std::string& key, const FileStamp& stamp, const std::string& reason)
{
    auto [it, inserted] = m_failures.try_emplace(key);
    Failure& failure = it->second;
    if (inserted || failure.reason != reason)
        log()->info("image \"{}\" cannot be shown: {}", key, reason);
    failure.stamp = stamp;
    failure.time = m_clock.now();
    failure.reason = reason;
    failure.order = ++m_failureOrder;
    if (m_failures.size() > kMaxFailures) {
        auto oldest = std::min_element(m_failures.begin(), m_failures.end(), [](const auto& a, const auto& b) {
            return a.second.order < b.second.order;
        });
        m_failures.erase(oldest);
    }
}

// From the least recently used end, skipping the pictures asked for in this
// round: they are on layers now.
void ImageCache::evictBeyondLimits()
{
    auto it = m_entries.end();
    while (it != m_entries.begin() && (m_entries.size() > kCapacity || m_bytes > m_byteBudget)) {
        --it;
        if (it->askedIn == m_round)
            continue;
        m_bytes -= it->bytes;
        m_index.erase(it->key);
        it = m_entries.erase(it);
    }
}

}  // namespace kel::rendering
