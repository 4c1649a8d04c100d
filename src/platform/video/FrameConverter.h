#pragma once

#include "platform/PixelBuffer.h"
#include "platform/Result.h"

struct AVFrame;
struct SwsContext;

namespace kel::video {

// Converts decoded frames into BGRA pixel buffers of the same size: full
// range, top row first, alpha premultiplied (255 where the source has no
// alpha). YUV sources use the matrix of their colour space tag (the frame's,
// else the stream's, else BT.709 for HD sizes and BT.601 below) and their
// range; RGB sources are copied without a matrix. Keeps one swscale context,
// rebuilt when the source format or size changes. One thread at a time.
class FrameConverter {
public:
    // The stream's tags, used where a frame leaves its own unspecified.
    // Values are FFmpeg's AVColorSpace and AVColorRange.
    struct StreamTags {
        int colorSpace = 2;   // AVCOL_SPC_UNSPECIFIED
        int colorRange = 0;   // AVCOL_RANGE_UNSPECIFIED
    };

    FrameConverter() = default;
    explicit FrameConverter(StreamTags tags)
        : m_tags(tags)
    {
    }
    ~FrameConverter();
    FrameConverter(const FrameConverter&) = delete;
    FrameConverter& operator=(const FrameConverter&) = delete;

    // `out` must be BGRA with the frame's width and height.
    Result<void> convert(const AVFrame& frame, WritablePixelBuffer& out);

    // The swscale matrix (SWS_CS_*) for a colour space tag and picture size.
    static int matrixFor(int colorSpace, int width, int height);

private:
    StreamTags m_tags;
    SwsContext* m_context = nullptr;
    int m_width = 0;
    int m_height = 0;
    int m_format = -1;
    int m_matrix = -1;
    int m_fullRange = -1;
};

}  // namespace kel::video
