/*
 * Turns each thumbnail or probe request into one task on the worker pool. The task runs the
 * generator on the values it captured, then posts its result through the main executor to the
 * caller's callback. A shared shutdown flag is checked twice: when a request is made, and again on
 * the main thread just before the callback runs. A result that arrives after shutdown() is
 * therefore dropped. shutdown() stops the generator before the pool, so running tasks end early
 * instead of being waited out.
 */
#include "library/ThumbnailWorker.h"

namespace kel::library {

ThumbnailWorker::ThumbnailWorker(std::shared_ptr<ThumbnailGenerating> generator,
                                 std::shared_ptr<MainExecutor> executor, int threads)
    : m_generator(std::move(generator))
    , m_executor(std::move(executor))
    , m_pool(kLabel, threads)
{
}

ThumbnailWorker::~ThumbnailWorker()
{
    shutdown();
}

template <typename Result>
void ThumbnailWorker::request(std::function<Result(ThumbnailGenerating&)> make,
                              std::function<void(Result)> onMainThread)
{
    // A request made after shutdown never reaches the pool, so no part of it runs.
    if (*m_shutDown)
        return;
    // The task holds its own copies of the generator, executor and flag pointers, so it does not
    // depend on this object's members while it runs.
    m_pool.post([generator = m_generator, executor = m_executor, shutDown = m_shutDown, make = std::move(make),
                 onMainThread = std::move(onMainThread)]() mutable {
        Result result = make(*generator);
        executor->post([shutDown = std::move(shutDown), onMainThread = std::move(onMainThread),
                        result = std::move(result)]() mutable {
            // Checked again here because shutdown() may come between posting and running; a
            // callback queued before it is then skipped.
            if (!*shutDown)
                onMainThread(std::move(result));
        });
    });
}

void ThumbnailWorker::makeFileThumbnail(rendering::MediaAsset asset,
                                        std::function<void(FileThumbnailResult)> onMainThread)
{
    request<FileThumbnailResult>(
        [asset = std::move(asset)](ThumbnailGenerating& generator) {
            FileThumbnailResult result;
            const std::filesystem::path* path = asset.filePath();
            // Such an asset gets an empty result, with neither thumbnail nor probe, whatever its
            // kind.
            if (!path)
                return result;  // network sources get their thumbnail from a frame
            std::optional<QImage> image;
            switch (asset.kind()) {
            case rendering::MediaKind::image:
                image = generator.imageThumbnail(*path, thumbnailSize.width, thumbnailSize.height);
                break;
            case rendering::MediaKind::video:
                image = generator.videoThumbnail(*path, thumbnailSize.width, thumbnailSize.height);
                // A video file is opened twice, once for its first frame and once for its probe;
                // either may fail alone and leave only the other in the result.
                result.probe = generator.probeVideo(*path);
                break;
            case rendering::MediaKind::shader:
                image = generator.shaderThumbnail(*path, thumbnailSize.width, thumbnailSize.height);
                break;
            case rendering::MediaKind::ndi:
            case rendering::MediaKind::omt:
                break;
            }
            if (image)
                result.thumbnail = Thumbnail::fromImage(std::move(*image));
            return result;
        },
        std::move(onMainThread));
}

void ThumbnailWorker::probeVideo(std::filesystem::path path,
                                 std::function<void(std::optional<VideoProbe>)> onMainThread)
{
    request<std::optional<VideoProbe>>(
        [path = std::move(path)](ThumbnailGenerating& generator) { return generator.probeVideo(path); },
        std::move(onMainThread));
}

void ThumbnailWorker::makeFrameThumbnail(std::shared_ptr<const PixelBuffer> frame,
                                         std::function<void(std::optional<Thumbnail>)> onMainThread)
{
    request<std::optional<Thumbnail>>(
        [frame = std::move(frame)](ThumbnailGenerating& generator) -> std::optional<Thumbnail> {
            auto image = generator.thumbnail(frame, thumbnailSize.width, thumbnailSize.height);
            if (!image)
                return std::nullopt;
            return Thumbnail::fromImage(std::move(*image));
        },
        std::move(onMainThread));
}

void ThumbnailWorker::shutdown()
{
    // exchange sets the flag and returns its old value, so only the first call goes on to stop the
    // generator and the pool.
    if (m_shutDown->exchange(true))
        return;
    // The generator is stopped first so tasks already running give up soon, and the pool's
    // shutdown then has less to wait for.
    m_generator->stop();
    m_pool.shutdown();
}

}  // namespace kel::library
