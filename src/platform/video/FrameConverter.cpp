/*
 * Converts a decoded FFmpeg frame into a BGRA buffer of the same size. In order, it makes the
 * cached swscale context match the frame's size and format, sets the YUV matrix and range when
 * they differ from those last set, scales, and premultiplies the colour channels if the source
 * format carries alpha. The members remember the context's size, format, matrix and range, so
 * later frames of one stream reuse all of it.
 */
#include "platform/video/FrameConverter.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <cstdint>

namespace kel::video {
namespace {

bool isFullRange(int range, AVPixelFormat format)
{
    // The YUVJ formats are full range by definition, whatever the frame's range tag says.
    switch (format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P:
        return true;
    default:
        return range == AVCOL_RANGE_JPEG;
    }
}

// c × a / 255, rounded, without a division.
inline std::uint8_t premultiply(std::uint8_t c, std::uint8_t a)
{
    const unsigned t = static_cast<unsigned>(c) * a + 128;
    // Adding t >> 8 stands in for dividing by 255. For c 255 and a 128, t is 32768, and (32768 +
    // 128) >> 8 = 128, the same as 255 × 128 / 255.
    return static_cast<std::uint8_t>((t + (t >> 8)) >> 8);
}

}  // namespace

FrameConverter::~FrameConverter()
{
    sws_freeContext(m_context);
}

int FrameConverter::matrixFor(int colorSpace, int width, int height)
{
    switch (colorSpace) {
    case AVCOL_SPC_BT709:
        return SWS_CS_ITU709;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
        return SWS_CS_ITU601;
    case AVCOL_SPC_SMPTE240M:
        return SWS_CS_SMPTE240M;
    case AVCOL_SPC_FCC:
        return SWS_CS_FCC;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
        return SWS_CS_BT2020;
    default:
        // For untagged sources, 1280 × 536 counts as HD by its width and takes BT.709, while 720 ×
        // 576 takes BT.601.
        return width >= 1280 || height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    }
}

Result<void> FrameConverter::convert(const AVFrame& frame, WritablePixelBuffer& out)
{
    if (out.format() != PixelFormat::bgra8 || out.width() != frame.width || out.height() != frame.height)
        return Error{"conversion target does not match the frame"};
    const auto format = static_cast<AVPixelFormat>(frame.format);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    if (!desc)
        return Error{"unknown pixel format"};

    if (!m_context || m_width != frame.width || m_height != frame.height || m_format != frame.format) {
        m_context = sws_getCachedContext(m_context, frame.width, frame.height, format, frame.width, frame.height,
                                         AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!m_context)
            return Error{std::string("no conversion from ") + desc->name + " to BGRA"};
        m_width = frame.width;
        m_height = frame.height;
        m_format = frame.format;
        // A new context has its own colour details, so the cached matrix and range are invalidated
        // to force them to be set again.
        m_matrix = -1;
        m_fullRange = -1;
    }

    if (!(desc->flags & AV_PIX_FMT_FLAG_RGB)) {
        // swscale defaults to BT.601, which visibly shifts HD colours.
        const int space = frame.colorspace != AVCOL_SPC_UNSPECIFIED ? frame.colorspace : m_tags.colorSpace;
        const int range = frame.color_range != AVCOL_RANGE_UNSPECIFIED ? frame.color_range : m_tags.colorRange;
        const int matrix = matrixFor(space, frame.width, frame.height);
        const int fullRange = isFullRange(range, format) ? 1 : 0;
        if (matrix != m_matrix || fullRange != m_fullRange) {
            sws_setColorspaceDetails(m_context, sws_getCoefficients(matrix), fullRange,
                                     sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
            m_matrix = matrix;
            m_fullRange = fullRange;
        }
    }

    std::uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
    int dstStride[4] = {static_cast<int>(out.bytesPerRow()), 0, 0, 0};
    const int rows = sws_scale(m_context, frame.data, frame.linesize, 0, frame.height, dst, dstStride);
    // sws_scale returns the number of output rows written; anything short of the full height is an
    // error.
    if (rows != frame.height)
        return Error{"conversion to BGRA failed"};

    if (desc->flags & AV_PIX_FMT_FLAG_ALPHA) {
        for (int y = 0; y < out.height(); ++y) {
            std::uint8_t* p = out.row(y);
            for (int x = 0; x < out.width(); ++x, p += 4) {
                const std::uint8_t a = p[3];
                // At full alpha, premultiplying changes nothing, so such pixels are skipped.
                if (a == 255)
                    continue;
                p[0] = premultiply(p[0], a);
                p[1] = premultiply(p[1], a);
                p[2] = premultiply(p[2], a);
            }
        }
    }
    return {};
}

}  // namespace kel::video
