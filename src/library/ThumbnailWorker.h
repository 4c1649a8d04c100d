#pragma once

#include "library/Thumbnail.h"
#include "library/ThumbnailGenerating.h"
#include "platform/MainExecutor.h"
#include "platform/PixelBuffer.h"
#include "platform/WorkerPool.h"
#include "rendering/model/MediaAsset.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace kel::library {

struct FileThumbnailResult {
    std::optional<Thumbnail> thumbnail;
    std::optional<VideoProbe> probe;  // videos only
};

// Runs thumbnails and probes on a bounded pool of low-priority workers and
// hands each result to the main thread through the executor. Requests and
// shutdown() are made on the main thread; each request is one pool task that
// holds only values. The PNG of a thumbnail is encoded on the worker, once.
// What to do with a result (is the slot still showing that asset?) is the
// caller's business.
class ThumbnailWorker {
public:
    static constexpr const char* kLabel = "kel.library.thumbnails";

    ThumbnailWorker(std::shared_ptr<ThumbnailGenerating> generator, std::shared_ptr<MainExecutor> executor,
                    int threads = WorkerPool::defaultThreadCount());
    ~ThumbnailWorker();  // shuts down
    ThumbnailWorker(const ThumbnailWorker&) = delete;
    ThumbnailWorker& operator=(const ThumbnailWorker&) = delete;

    // The thumbnail for the asset's kind in the thumbnail box (a video also
    // gets its probe); NDI and OMT sources get an empty result.
    void makeFileThumbnail(rendering::MediaAsset asset, std::function<void(FileThumbnailResult)> onMainThread);
    void probeVideo(std::filesystem::path path, std::function<void(std::optional<VideoProbe>)> onMainThread);
    // The frame is only read on the worker.
    void makeFrameThumbnail(std::shared_ptr<const PixelBuffer> frame,
                            std::function<void(std::optional<Thumbnail>)> onMainThread);

    // Stops the generator, drops queued requests and waits for running ones.
    // No callback runs after it has returned, and later requests are dropped.
    // Idempotent.
    void shutdown();

private:
    // One pool task: `make` on a worker, then `onMainThread` with its result
    // on the main thread unless shut down by then.
    template <typename Result>
    void request(std::function<Result(ThumbnailGenerating&)> make, std::function<void(Result)> onMainThread);

    std::shared_ptr<ThumbnailGenerating> m_generator;
    std::shared_ptr<MainExecutor> m_executor;
    // Set and read on the main thread only; shared with the posted callbacks.
    std::shared_ptr<std::atomic<bool>> m_shutDown = std::make_shared<std::atomic<bool>>(false);
    WorkerPool m_pool;  // last: its workers stop before the rest goes
};

}  // namespace kel::library
