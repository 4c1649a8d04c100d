#pragma once

#include "platform/PixelBuffer.h"

#include <QImage>

#include <filesystem>
#include <memory>
#include <optional>

namespace kel::library {

struct ThumbnailSize {
    double width;
    double height;
};

// The box every library thumbnail is made for.
inline constexpr ThumbnailSize thumbnailSize{96.0, 72.0};

// What a video file's probe tells the library: its length in seconds and its
// frame rate (30 for a file without a video stream).
struct VideoProbe {
    double duration;
    float frameRate;
};

// Makes thumbnails and probes. Every call is synchronous, may block, runs
// only on worker threads (several at once) and never throws; none means
// there is nothing to show (the slot keeps its placeholder). Images come back
// as Format_ARGB32_Premultiplied.
class ThumbnailGenerating {
public:
    virtual ~ThumbnailGenerating() = default;

    // A frame (for instance of a network source), fitted into the box; it may
    // be enlarged.
    virtual std::optional<QImage> thumbnail(std::shared_ptr<const PixelBuffer> frame, double maxWidth,
                                            double maxHeight) = 0;
    virtual std::optional<QImage> imageThumbnail(const std::filesystem::path& path, double maxWidth,
                                                 double maxHeight) = 0;
    virtual std::optional<QImage> videoThumbnail(const std::filesystem::path& path, double maxWidth,
                                                 double maxHeight) = 0;
    virtual std::optional<QImage> shaderThumbnail(const std::filesystem::path& path, double width,
                                                  double height) = 0;
    virtual std::optional<VideoProbe> probeVideo(const std::filesystem::path& path) = 0;

    // Asks running calls to give up soon and later ones to return none; from
    // any thread, at shutdown.
    virtual void stop() {}
};

}  // namespace kel::library
