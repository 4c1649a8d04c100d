/*
 * Caches still pictures as textures keyed by path text, in a most-recently-used list with a map of
 * iterators into it. image() answers from that list, or steps a pending decode through advance()
 * and finish() (decoded on a pool worker, then uploaded by the PictureUploader or in bands on this
 * thread), or starts one unless a recent failure on an unchanged file forbids it. A Ledger shared
 * with the workers counts cached and in-flight bytes, each in-flight picture holding a
 * Reservation. trim() follows each composition: it evicts, resets the tick's upload budget and
 * ends the round that decides which pictures are spared.
 */
#include "rendering/ImageCache.h"

#include "platform/Log.h"
#include "platform/WorkerPool.h"
#include "platform/gfx/GlContext.h"
#include "platform/gfx/Texture.h"
#include "platform/images/LargeBufferPages.h"

#include <epoxy/gl.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>

namespace kel::rendering {

namespace {

const auto& log()
{
    static const auto logger = kel::logger("LayerCompositor");
    return logger;
}

// Cap on either side, beside the context's maximum texture size: the smaller goes to the decoder
// and is checked again in accept().
constexpr int kLargestSide = 16384;

}  // namespace

// The byte budget as the decoding workers see it: what the cache holds and
// what the pictures in flight have reserved.
struct ImageCache::Ledger {
    std::mutex mutex;
    std::uint64_t budget = 0;
    std::uint64_t cached = 0;    // guarded by mutex
    // Sum of the live Reservations; each one's destructor subtracts its share.
    std::uint64_t inFlight = 0;  // guarded by mutex

    // What a picture of width × height holds on its way: its decoded pixels
    // and its texture.
    static std::uint64_t need(int width, int height) { return 2 * std::uint64_t(width) * std::uint64_t(height) * 4; }
    // need() counts the pixels twice at 4 bytes: 8192 × 8192 needs 512 MiB. With nothing in flight
    // anything fits, so one decode always proceeds; with a 1 GiB budget, 600 MiB cached and 128
    // MiB in flight, 512 MiB is refused (1240 > 1024 MiB).
    bool fits(std::uint64_t bytes) const { return inFlight == 0 || cached + inFlight + bytes <= budget; }
};

class ImageCache::Reservation {
public:
    // The caller has already added `bytes` to inFlight; this only gives them back, and its shared
    // ledger outlives the cache.
    Reservation(std::shared_ptr<Ledger> ledger, std::uint64_t bytes)
        : m_ledger(std::move(ledger))
        , m_bytes(bytes)
    {
    }
    ~Reservation()
    {
        std::lock_guard lock(m_ledger->mutex);
        m_ledger->inFlight -= m_bytes;
    }
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;

private:
    std::shared_ptr<Ledger> m_ledger;
    std::uint64_t m_bytes;
};

// One decode, shared by the cache (while it waits for it) and the task that
// runs it. `stop` is requested when nothing asks for the picture any more:
// a task not yet started skips the decode, a running one ends early.
struct ImageCache::Decode {
    std::stop_source stop;
    std::mutex mutex;
    std::condition_variable done;
    // Set once by the task; advance() swaps it out, so each result is handled once.
    std::optional<Result<images::DecodedImage>> result;  // guarded by mutex
    std::shared_ptr<Reservation> reservation;           // guarded by mutex
    std::uint64_t heldBackBytes = 0;                    // guarded by mutex
};

// m_uploader is null when the context cannot share objects, and every picture then goes through
// uploadOnThisThread().
ImageCache::ImageCache(gfx::GlContext& context, const MediaClock& clock, WorkerPool& decoding, Decoder decoder,
                       std::uint64_t byteBudget)
    : m_uploader(PictureUploader::create(context))
    , m_context(context)
    , m_clock(clock)
    , m_decoding(decoding)
    , m_decoder(std::move(decoder))
    , m_byteBudget(byteBudget)
    , m_ledger(std::make_shared<Ledger>())
{
    m_ledger->budget = byteBudget;
    if (!m_uploader)
        log()->info("pictures go up on the render thread: its GL context cannot share textures with another thread");
}

ImageCache::~ImageCache()
{
    // Every pending decode and upload is told to stop before the maps go; a running task holds its
    // own Decode and Ledger and ends on its own.
    for (auto& [key, pending] : m_pending) {
        if (pending.decode)
            pending.decode->stop.request_stop();
        if (pending.upload)
            pending.upload->cancel();
    }
    m_pending.clear();
    m_index.clear();
    m_entries.clear();
}

ImageCache::FileStamp ImageCache::stampOf(const std::filesystem::path& path)
{
    // A failed stat yields the default stamp (missing, size and time zero), so a file that stays
    // missing compares equal and waits out the retry interval.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return {};
    return {false, static_cast<std::uintmax_t>(info.st_size),
            std::int64_t(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

gfx::Image ImageCache::image(const std::filesystem::path& path)
{
    const std::string& key = path.native();  // no copy: this runs for every still layer of a composed frame
    // A hit moves its entry to the front; splice keeps the iterator in m_index valid.
    if (auto found = m_index.find(key); found != m_index.end()) {
        m_entries.splice(m_entries.begin(), m_entries, found->second);
        found->second->askedIn = m_round;
        return found->second->image;
    }
    if (auto pending = m_pending.find(key); pending != m_pending.end()) {
        pending->second.askedIn = m_round;
        // Held back: posted again only once the ledger would admit what it asked for; if the pool
        // refuses, the entry goes and a later request starts afresh.
        if (!pending->second.decode) {
            bool fits = false;
            {
                std::lock_guard lock(m_ledger->mutex);
                fits = m_ledger->fits(pending->second.heldBackBytes);
            }
            if (fits && !postDecode(path, pending->second))
                m_pending.erase(pending);
            return {};
        }
        return advance(pending);
    }
    const FileStamp stamp = stampOf(path);
    // With an unchanged stamp and a failure at 10 s, a request at 11.5 s answers none and one at
    // 12 s decodes again; a changed stamp retries at once. The record stays until a decode
    // succeeds.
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
    Pending pending;
    pending.stamp = stamp;
    pending.askedIn = m_round;
    // Kept as pending only when the pool took the task; otherwise nothing is recorded and the next
    // request tries again.
    if (postDecode(path, pending))
        m_pending.emplace(key, std::move(pending));
}

bool ImageCache::postDecode(const std::filesystem::path& path, Pending& pending)
{
    const int maxSide = std::min(m_context.maxTextureSize(), kLargestSide);
    auto decode = std::make_shared<Decode>();
    // The task holds values only: the cache may be gone when it runs.
    const bool posted = m_decoding.post([decode, decoder = m_decoder, ledger = m_ledger, path, maxSide] {
        if (decode->stop.stop_requested())
            return;
        images::DecodeControl control;
        control.stop = decode->stop.get_token();
        // The decoder calls this with the header's size, before allocating pixels; under the
        // ledger lock, then the decode's, it either records the refused bytes or reserves them.
        control.admit = [&](int width, int height) {
            const std::uint64_t need = Ledger::need(width, height);
            std::lock_guard ledgerLock(ledger->mutex);
            std::lock_guard lock(decode->mutex);
            if (!ledger->fits(need)) {
                decode->heldBackBytes = need;
                return false;
            }
            ledger->inFlight += need;
            decode->reservation = std::make_shared<Reservation>(ledger, need);
            return true;
        };
        // A refused admission still leaves a result; advance() discards it on seeing
        // heldBackBytes.
        Result<images::DecodedImage> decoded = decoder(path, maxSide, control);
        {
            std::lock_guard lock(decode->mutex);
            decode->result.emplace(std::move(decoded));
        }
        decode->done.notify_all();
    });
    if (!posted)
        return false;
    pending.decode = std::move(decode);
    pending.heldBackBytes = 0;
    return true;
}

gfx::Image ImageCache::advance(std::unordered_map<std::string, Pending>::iterator it)
{
    const std::string& key = it->first;
    Pending& pending = it->second;
    if (!pending.pixels) {
        std::optional<Result<images::DecodedImage>> decoded;
        std::uint64_t heldBackBytes = 0;
        {
            std::lock_guard lock(pending.decode->mutex);
            decoded.swap(pending.decode->result);
            if (pending.decode->reservation)
                pending.reservation = std::move(pending.decode->reservation);
            heldBackBytes = pending.decode->heldBackBytes;
        }
        if (!decoded)
            return {};
        // The result of a refused admission is dropped with its Decode; image() posts a new decode
        // once the ledger fits heldBackBytes, which evictBeyondLimits() also counts.
        if (heldBackBytes > 0) {
            // Tried again once it fits; trim() makes room meanwhile.
            pending.decode.reset();
            pending.reservation.reset();
            pending.heldBackBytes = heldBackBytes;
            return {};
        }
        if (!accept(key, pending, std::move(*decoded))) {
            stopAndRelease(std::move(pending));
            m_pending.erase(it);
            return {};
        }
    }
    // A picture goes to the uploader only when its storage would take m_tickBytes past
    // kInTickPictureBytes: at the start of a tick a 512 × 512 picture (exactly 1 MiB) stays here,
    // a 1024 × 768 one (3 MiB) goes off the tick. Once either path has begun, it is kept.
    if (m_uploader && !pending.upload && !pending.texture) {
        const std::size_t storage = std::size_t(pending.pixels->width) * std::size_t(pending.pixels->height) * 4;
        if (m_tickBytes + storage > kInTickPictureBytes)
            pending.upload = m_uploader->upload(pending.pixels);
    }
    std::shared_ptr<gfx::Texture> texture = pending.upload ? pending.upload->take() : uploadOnThisThread(pending);
    if (!texture)
        return {};
    return finish(it, std::move(texture));
}

std::shared_ptr<gfx::Texture> ImageCache::uploadOnThisThread(Pending& pending)
{
    const images::DecodedImage& pixels = *pending.pixels;
    if (!pending.texture) {
        const std::size_t storage = std::size_t(pixels.width) * std::size_t(pixels.height) * 4;
        // Creating counts the whole storage, as it is cleared when made. A tick that has spent
        // nothing creates any size; otherwise one that would pass the band waits for the next
        // trim().
        if (m_tickBytes > 0 && m_tickBytes + storage > kUploadBandBytes)
            return nullptr;
        pending.texture = gfx::Texture::create(m_context, pixels.width, pixels.height, gfx::TextureFormat::rgba8);
        m_tickBytes += storage;
    }
    const std::size_t rowBytes = std::size_t(pixels.width) * 4;
    // An 8192 × 4096 picture (128 MiB) gets no rows in the tick that creates it, its storage
    // having spent the band; each later tick uploads 512 rows of 32 KiB, so 8 ticks fill it.
    const std::size_t left = m_tickBytes < kUploadBandBytes ? kUploadBandBytes - m_tickBytes : 0;
    // A tick that has spent nothing yet takes one row of any width.
    const int fitting = static_cast<int>(left / rowBytes);
    const int allowed = m_tickBytes == 0 ? std::max(1, fitting) : fitting;
    const int rows = std::min(pixels.height - pending.rowsUploaded, allowed);
    if (rows > 0) {
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        // Offsetting by rowsUploaded in both texture and source resumes where the last tick
        // stopped; rows go in top first, matching topFirst in finish().
        glTextureSubImage2D(pending.texture->name(), 0, 0, pending.rowsUploaded, pixels.width, rows, GL_RGBA,
                            GL_UNSIGNED_BYTE, pixels.rgba.data() + rowBytes * std::size_t(pending.rowsUploaded));
        pending.rowsUploaded += rows;
        m_tickBytes += rowBytes * std::size_t(rows);
    }
    if (pending.rowsUploaded < pixels.height)
        return nullptr;
    return std::move(pending.texture);
}

gfx::Image ImageCache::finish(std::unordered_map<std::string, Pending>::iterator it,
                              std::shared_ptr<gfx::Texture> texture)
{
    const std::string& key = it->first;
    const std::uint64_t bytes = texture->byteSize();
    gfx::Image image = gfx::Image::fromTexture(std::move(texture), gfx::TextureOrientation::topFirst);
    m_failures.erase(key);
    m_entries.push_front({key, image, bytes, m_round});
    m_index[key] = m_entries.begin();
    setCachedBytes(m_bytes + bytes);
    // Reset first, so stopAndRelease() does not cancel the upload that just completed.
    it->second.upload.reset();
    stopAndRelease(std::move(it->second));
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
    // Rejects empty or oversized pictures and pixel data shorter than width × height × 4 bytes,
    // computed in size_t.
    if (pixels.width < 1 || pixels.height < 1 || pixels.width > maxSide || pixels.height > maxSide ||
        pixels.rgba.size() < std::size_t(pixels.width) * pixels.height * 4) {
        recordFailure(key, pending.stamp, "decoded image has an unusable size");
        return false;
    }
    if (!pending.reservation) {
        // A decoder that asks no admission is counted once decoded.
        const std::uint64_t need = Ledger::need(pixels.width, pixels.height);
        std::lock_guard lock(m_ledger->mutex);
        m_ledger->inFlight += need;
        pending.reservation = std::make_shared<Reservation>(m_ledger, need);
    }
    // Whichever thread lets go of them last (a worker or the upload thread)
    // frees them slice by slice.
    pending.pixels = std::shared_ptr<const images::DecodedImage>(
        new images::DecodedImage(std::move(decoded).value()), [](const images::DecodedImage* pixels) {
            auto* owned = const_cast<images::DecodedImage*>(pixels);
            images::dropPagesInSlices(owned->rgba.data(), owned->rgba.size());
            delete owned;
        });
    return true;
}

void ImageCache::trim()
{
    // Pending entries not asked for in this round are stopped and released, held-back ones
    // included.
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (it->second.askedIn == m_round) {
            ++it;
            continue;
        }
        stopAndRelease(std::move(it->second));
        it = m_pending.erase(it);
    }
    // Evicts before the round advances, so entries asked for in this round are spared: one asked
    // in round 5 survives this trim and can go at the next unless asked again.
    evictBeyondLimits();
    m_tickBytes = 0;
    ++m_round;
}

bool ImageCache::waitForDecodes(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (auto& [key, pending] : m_pending) {
        if (pending.upload) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (!pending.upload->waitFilled(std::max(left, std::chrono::milliseconds(0))))
                return false;
            continue;
        }
        if (pending.pixels || !pending.decode)
            continue;  // going up on this thread, or held back
        Decode& decode = *pending.decode;
        std::unique_lock lock(decode.mutex);
        // False at the deadline without a result; nothing is consumed, so a later image() call
        // takes the result.
        if (!decode.done.wait_until(lock, deadline, [&] { return decode.result.has_value(); }))
            return false;
    }
    return true;
}

std::uint64_t ImageCache::bytesInFlight() const
{
    std::lock_guard lock(m_ledger->mutex);
    return m_ledger->inFlight;
}

void ImageCache::stopAndRelease(Pending&& pending)
{
    if (pending.decode)
        pending.decode->stop.request_stop();
    if (pending.upload)
        pending.upload->cancel();
    releaseOnWorker(std::move(pending));
}

void ImageCache::releaseOnWorker(Pending&& pending)
{
    // Textures stay: GL objects go on a GL thread. The budget stops counting
    // the pixels now, as they are on their way out (a decode still running
    // keeps what it reserved until it ends).
    pending.reservation.reset();
    // The task does nothing: it carries the pixels and the Decode so that their last references,
    // and the page-dropping deleter, go with it rather than with this call.
    m_decoding.post([pixels = std::move(pending.pixels), decode = std::move(pending.decode)] {});
}

void ImageCache::setCachedBytes(std::uint64_t bytes)
{
    m_bytes = bytes;
    std::lock_guard lock(m_ledger->mutex);
    m_ledger->cached = bytes;
}

void ImageCache::recordFailure(const std::string& key, const FileStamp& stamp, const std::string& reason)
{
    auto [it, inserted] = m_failures.try_emplace(key);
    Failure& failure = it->second;
    // Logged when the path is new here or its reason changed; a repeated reason only refreshes
    // stamp and time.
    if (inserted || failure.reason != reason)
        log()->info("image \"{}\" cannot be shown: {}", key, reason);
    failure.stamp = stamp;
    failure.time = m_clock.now();
    failure.reason = reason;
    failure.order = ++m_failureOrder;
    // Each record or re-record takes the next order number, so the least recently recorded is
    // dropped, found by a linear scan.
    if (m_failures.size() > kMaxFailures) {
        auto oldest = std::min_element(m_failures.begin(), m_failures.end(), [](const auto& a, const auto& b) {
            return a.second.order < b.second.order;
        });
        m_failures.erase(oldest);
    }
}

// From the least recently used end, skipping the pictures asked for in this
// round: they are on layers now.
// Counts the pictures in flight and those held back, so that a held-back
// decode finds room once the pictures nobody asks for are gone.
void ImageCache::evictBeyondLimits()
{
    // With a 1 GiB budget, 128 MiB in flight and 256 MiB held back leave 640 MiB for cached
    // pictures; evicting down to that lets the held-back decode in (640 + 128 + 256 = 1024).
    std::uint64_t others = bytesInFlight();
    for (const auto& [key, pending] : m_pending)
        others += pending.heldBackBytes;
    std::uint64_t bytes = m_bytes;
    auto it = m_entries.end();
    // Walks from the least recently used end toward the front, stopping there or once count and
    // bytes are both within limits.
    while (it != m_entries.begin() && (m_entries.size() > kCapacity || bytes + others > m_byteBudget)) {
        --it;
        if (it->askedIn == m_round)
            continue;
        bytes -= it->bytes;
        m_index.erase(it->key);
        it = m_entries.erase(it);
    }
    setCachedBytes(bytes);
}

}  // namespace kel::rendering
