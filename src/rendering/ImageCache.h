#pragma once

#include "platform/MediaClock.h"
#include "platform/Result.h"
#include "platform/gfx/Image.h"
#include "platform/images/ImageFileDecoder.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace kel {
class WorkerPool;
}
namespace kel::gfx {
class GlContext;
class Texture;
}

namespace kel::rendering {

// Still images for layers, keyed by the exact path text. The first request
// for a picture starts its decode on a worker of `decoding` and answers none,
// as a video answers before its first frame. Once decoded, the next request
// allocates the texture and each request uploads one band of at most
// kUploadBandBytes; the one that uploads the last band answers the picture.
// The render thread never waits for a decoder and never spends a tick on a
// whole large upload.
//
// Holds the 32 most recently used pictures within a budget of decoded pixels
// (kByteBudget unless given; least recently used dropped first), but never
// drops a picture asked for since the last trim(): one on a layer stays, even
// beyond the budget. A cached picture is used while it stays cached, even if
// the file changes.
//
// A failed decode is remembered with the file's size and modification time
// (or that it was missing) and tried again only when those change or 2 s have
// passed, never on every frame; at most 256 failures are remembered. Each
// failure (path, reason) is logged once at info level.
//
// Render thread only, with the context current. The pool must outlive the
// cache; a decode still running when the cache goes is finished and dropped by
// its worker, one not yet started is skipped.
class ImageCache {
public:
    using Decoder = std::function<Result<images::DecodedImage>(const std::filesystem::path&, int maxSide)>;

    static constexpr std::size_t kCapacity = 32;
    // 4 bytes a pixel: four 8192 × 8192 pictures, one on each layer, or eight
    // 8192 × 4096 panoramas. The machine's memory pressure is not observed;
    // this bound stands in for it, since on a CPU renderer every texture
    // lives in main memory.
    static constexpr std::uint64_t kByteBudget = std::uint64_t(1) << 30;
    static constexpr double kRetryInterval = 2.0;
    static constexpr std::size_t kMaxFailures = 256;
    // A few milliseconds of a tick on a CPU renderer (3–8 ms measured on a
    // busy machine): an 8192 × 4096 picture goes up in 8 ticks.
    static constexpr std::size_t kUploadBandBytes = std::size_t(16) << 20;

    ImageCache(gfx::GlContext& context, const MediaClock& clock, WorkerPool& decoding,
               Decoder decoder = &images::ImageFileDecoder::decode, std::uint64_t byteBudget = kByteBudget);
    ~ImageCache();
    ImageCache(const ImageCache&) = delete;
    ImageCache& operator=(const ImageCache&) = delete;

    // The picture of the file (extent (0, 0, w, h), top row up); none while it
    // is being decoded, after a failed decode and before a retry is due.
    gfx::Image image(const std::filesystem::path& path);

    // After each composition: drops the decodes and uploads no longer asked
    // for (a decode not started is skipped) and the least recently used
    // pictures beyond the limits, sparing those asked for since the last
    // trim.
    void trim();

    // True while a picture asked for (since the last trim) is still being
    // decoded or uploaded: a canvas composed now lacks it.
    bool decoding() const { return !m_pending.empty(); }
    // True while the picture of the file is being decoded or uploaded; false
    // once it is cached, and after a failed decode.
    bool loading(const std::filesystem::path& path) const { return m_pending.contains(path.native()); }

    // For one-shot callers (tools, tests): waits until no decode asked for
    // is running, at most `limit`; then requests upload the pictures. True
    // when none is left running.
    bool waitForDecodes(std::chrono::milliseconds limit);

    std::size_t size() const { return m_entries.size(); }
    std::uint64_t bytes() const { return m_bytes; }

private:
    struct Entry {
        std::string key;
        gfx::Image image;
        std::uint64_t bytes = 0;
        std::uint64_t askedIn = 0;  // the trim round of its last request
    };
    struct FileStamp {
        bool missing = true;
        std::uintmax_t size = 0;
        std::int64_t modified = 0;  // nanoseconds
        bool operator==(const FileStamp&) const = default;
    };
    struct Failure {
        FileStamp stamp;
        double time = 0;
        std::string reason;
        std::uint64_t order = 0;
    };
    struct Decode;  // shared with the worker that runs it
    struct Pending {
        std::shared_ptr<Decode> decode;
        FileStamp stamp;  // taken before decoding: a file replaced meanwhile shows as changed
        std::uint64_t askedIn = 0;
        // Once decoded: the pixels going up into the texture, top row first.
        std::optional<images::DecodedImage> pixels;
        std::shared_ptr<gfx::Texture> texture;
        int rowsUploaded = 0;
    };

    static FileStamp stampOf(const std::filesystem::path& path);
    void startDecode(const std::filesystem::path& path, const std::string& key, const FileStamp& stamp);
    // The next step of a started decode: none while it runs or its upload
    // is not complete; the picture, cached, once it is.
    gfx::Image advance(std::unordered_map<std::string, Pending>::iterator pending);
    // False, with the failure recorded, when the decode gave no usable picture.
    bool accept(const std::string& key, Pending& pending, Result<images::DecodedImage> decoded);
    // Frees decoded pixels on a worker: unmapping a large picture's costs
    // milliseconds.
    void releaseOnWorker(Pending&& pending);
    void recordFailure(const std::string& key, const FileStamp& stamp, const std::string& reason);
    void evictBeyondLimits();

    gfx::GlContext& m_context;
    const MediaClock& m_clock;
    WorkerPool& m_decoding;
    Decoder m_decoder;
    std::uint64_t m_byteBudget;
    std::list<Entry> m_entries;  // most recently used first
    std::unordered_map<std::string, std::list<Entry>::iterator> m_index;
    std::unordered_map<std::string, Pending> m_pending;
    std::unordered_map<std::string, Failure> m_failures;
    std::uint64_t m_failureOrder = 0;
    std::uint64_t m_bytes = 0;
    std::uint64_t m_round = 1;  // trim rounds; advanced by trim()
};

}  // namespace kel::rendering
