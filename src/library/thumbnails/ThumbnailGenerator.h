#pragma once

#include "library/ShaderThumbnailRendering.h"
#include "library/ThumbnailGenerating.h"

#include <atomic>
#include <memory>
#include <stop_token>

namespace kel::library {

// The thumbnails and probes of the library: still images through the image
// decoder (EXIF orientation applied), the first frame of a video file (its
// pixel aspect and display rotation applied), network frames, and shaders
// through the renderer it is given (none without one). Any thread, several
// calls at once. Why a thumbnail or probe failed is logged at debug level
// only: a missing or unsupported file is normal in a library.
class ThumbnailGenerator final : public ThumbnailGenerating {
public:
    explicit ThumbnailGenerator(std::shared_ptr<ShaderThumbnailRendering> shaderRenderer = nullptr);

    std::optional<QImage> thumbnail(std::shared_ptr<const PixelBuffer> frame, double maxWidth,
                                    double maxHeight) override;
    std::optional<QImage> imageThumbnail(const std::filesystem::path& path, double maxWidth,
                                         double maxHeight) override;
    std::optional<QImage> videoThumbnail(const std::filesystem::path& path, double maxWidth,
                                         double maxHeight) override;
    std::optional<QImage> shaderThumbnail(const std::filesystem::path& path, double width, double height) override;
    std::optional<VideoProbe> probeVideo(const std::filesystem::path& path) override;

    // Aborts running video reads and picture decodes (a PNG between two
    // rows); every later call returns none.
    void stop() override;

    // A frame as a Format_ARGB32_Premultiplied image of the same size: BGRA
    // copied (alpha 255 for an opaque-flagged buffer), UYVY converted from
    // video range with BT.709 for widths of 1280 and more, else BT.601, as
    // the compositor does.
    static QImage imageFromFrame(const PixelBuffer& frame);

private:
    std::shared_ptr<ShaderThumbnailRendering> m_shaderRenderer;
    std::atomic<bool> m_stopped{false};
    std::stop_source m_stop;  // requested with m_stopped, for picture decodes
};

}  // namespace kel::library
