#pragma once

#include "platform/MediaClock.h"
#include "platform/Result.h"
#include "platform/gfx/Image.h"
#include "platform/images/ImageFileDecoder.h"
#include "rendering/PictureUploader.h"

#include <chrono>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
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
// as a video answers before its first frame. Once decoded, a picture goes up
// within one budget of kUploadBandBytes a tick, shared by every picture on
// its way: a CPU renderer clears a texture's whole storage when it makes it
// (about 3 ms a MiB of fresh pages), so that is the most a tick may make and
// fill. A picture whose texture fits what is left of kInTickPictureBytes in
// this tick is made and filled by the request itself, which answers it. A
// larger one is made and filled off the tick by a PictureUploader, in a
// context that shares objects with this one, and the first request after
// its fence has passed answers it. Where the context cannot share its objects (an
// on-screen context of a GPU driver), the requests make the texture in a
// tick that has spent nothing else and upload it in bands within the budget.
// The render thread never waits for a decoder or an upload.
//
// Holds the 32 most recently used pictures within a budget of bytes
// (kByteBudget unless given; least recently used dropped first) that counts
// the cached pictures and, for each picture being decoded or uploaded, its
// decoded pixels and its texture to be. A decode asks for its share once the
// file's header gives the size, before its pixels are allocated: one that
// would pass the budget beside the others in flight is held back (pictures
// not asked for since the last trim are dropped to make room) and started
// again once it fits. One decode at a time always goes ahead, so that the
// pictures on layers can fill the budget without starving the next one. A
// picture asked for since the last trim() is never dropped: one on a layer
// stays, even beyond the budget. A cached picture is used while it stays
// cached, even if the file changes.
//
// A decode nobody asks for any more (a trim round without a request) is
// stopped: a PNG between two rows, the other formats between the steps their
// readers cannot cut; its upload, if begun, stops at the next band.
//
// A failed decode is remembered with the file's size and modification time
// (or that it was missing) and tried again only when those change or 2 s have
// passed, never on every frame; at most 256 failures are remembered. Each
// failure (path, reason) is logged once at info level.
//
// Render thread only, with the context current. The pool must outlive the
// cache; decodes still running when the cache goes are stopped and dropped by
// their workers, those not yet started are skipped, and the upload thread is
// joined.
class ImageCache {
public:
    // How a file becomes pixels, on a decoding worker: with the control the
    // cache steers it by (ImageFileDecoder::decode), or without (it then
    // runs to its end and is counted once decoded).
    class Decoder {
    public:
        using Function = std::function<Result<images::DecodedImage>(const std::filesystem::path&, int maxSide,
                                                                     const images::DecodeControl&)>;
        template <typename F>
            requires(!std::same_as<std::remove_cvref_t<F>, Decoder> &&
                     std::is_invocable_r_v<Result<images::DecodedImage>, const F&, const std::filesystem::path&, int,
                                           const images::DecodeControl&>)
        Decoder(F function)
            : m_function(std::move(function))
        {
        }
        template <typename F>
            requires(!std::same_as<std::remove_cvref_t<F>, Decoder> &&
                     !std::is_invocable_v<const F&, const std::filesystem::path&, int,
                                          const images::DecodeControl&> &&
                     std::is_invocable_r_v<Result<images::DecodedImage>, const F&, const std::filesystem::path&, int>)
        Decoder(F function)
            : m_function([function = std::move(function)](const std::filesystem::path& path, int maxSide,
                                                           const images::DecodeControl&) {
                return function(path, maxSide);
            })
        {
        }
        Result<images::DecodedImage> operator()(const std::filesystem::path& path, int maxSide,
                                                const images::DecodeControl& control) const
        {
            return m_function(path, maxSide, control);
        }

    private:
        Function m_function;
    };

    static constexpr std::size_t kCapacity = 32;
    // 4 bytes a pixel: four 8192 × 8192 pictures, one on each layer, or eight
    // 8192 × 4096 panoramas. The machine's memory pressure is not observed;
    // this bound stands in for it, since on a CPU renderer every texture
    // lives in main memory.
    static constexpr std::uint64_t kByteBudget = std::uint64_t(1) << 30;
    static constexpr double kRetryInterval = 2.0;
    static constexpr std::size_t kMaxFailures = 256;
    // Texture storage made or filled in one tick where pictures go up on the
    // render thread: a few milliseconds of a tick on a CPU renderer (3–8 ms
    // measured on a busy machine), so an 8192 × 4096 picture goes up in 8
    // ticks.
    static constexpr std::size_t kUploadBandBytes = std::size_t(16) << 20;
    // With an upload thread, what a tick makes itself: small pictures show at
    // the next request, and a busy machine, where a fresh MiB can cost 10 ms
    // and more, keeps its ticks.
    static constexpr std::size_t kInTickPictureBytes = std::size_t(1) << 20;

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
    // decoded or uploaded, or held back: a canvas composed now lacks it.
    bool decoding() const { return !m_pending.empty(); }
    // True while the picture of the file is being decoded or uploaded; false
    // once it is cached, and after a failed decode.
    bool loading(const std::filesystem::path& path) const { return m_pending.contains(path.native()); }

    // For one-shot callers (tools, tests): waits until no decode or upload
    // asked for is running, at most `limit`; then requests take the next
    // step. True when none is left running.
    bool waitForDecodes(std::chrono::milliseconds limit);

    std::size_t size() const { return m_entries.size(); }
    // Bytes of the cached pictures.
    std::uint64_t bytes() const { return m_bytes; }
    // Bytes counted for the decodes and uploads in flight.
    std::uint64_t bytesInFlight() const;
    // False where pictures go up on the render thread.
    bool uploadsOffTheTick() const { return m_uploader != nullptr; }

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
    struct Ledger;       // the byte budget, shared with the decoding workers
    class Reservation;   // bytes of the budget held by one picture in flight
    struct Decode;       // shared with the worker that runs it
    struct Pending {
        std::shared_ptr<Decode> decode;  // null while held back
        FileStamp stamp;  // taken before decoding: a file replaced meanwhile shows as changed
        std::uint64_t askedIn = 0;
        std::uint64_t heldBackBytes = 0;  // what a held-back decode asked for
        std::shared_ptr<Reservation> reservation;
        // Once decoded: the pixels going up into the texture, top row first.
        std::shared_ptr<const images::DecodedImage> pixels;
        std::shared_ptr<PictureUploader::Upload> upload;
        // Going up on this thread instead:
        std::shared_ptr<gfx::Texture> texture;
        int rowsUploaded = 0;
    };

    static FileStamp stampOf(const std::filesystem::path& path);
    void startDecode(const std::filesystem::path& path, const std::string& key, const FileStamp& stamp);
    // Posts the decode of `pending`; false when the pool refused it.
    bool postDecode(const std::filesystem::path& path, Pending& pending);
    // The picture made and filled on this thread, within the tick's budget;
    // none until its last band is in.
    std::shared_ptr<gfx::Texture> uploadOnThisThread(Pending& pending);
    gfx::Image finish(std::unordered_map<std::string, Pending>::iterator pending,
                      std::shared_ptr<gfx::Texture> texture);
    void stopAndRelease(Pending&& pending);
    void setCachedBytes(std::uint64_t bytes);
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

    // Declared first, so that it goes last: the cache's textures are deleted
    // on its thread.
    std::unique_ptr<PictureUploader> m_uploader;
    gfx::GlContext& m_context;
    const MediaClock& m_clock;
    WorkerPool& m_decoding;
    Decoder m_decoder;
    std::uint64_t m_byteBudget;
    std::shared_ptr<Ledger> m_ledger;
    std::size_t m_tickBytes = 0;  // made or uploaded on this thread since the last trim
    std::list<Entry> m_entries;  // most recently used first
    std::unordered_map<std::string, std::list<Entry>::iterator> m_index;
    std::unordered_map<std::string, Pending> m_pending;
    std::unordered_map<std::string, Failure> m_failures;
    std::uint64_t m_failureOrder = 0;
    std::uint64_t m_bytes = 0;
    std::uint64_t m_round = 1;  // trim rounds; advanced by trim()
};

}  // namespace kel::rendering
