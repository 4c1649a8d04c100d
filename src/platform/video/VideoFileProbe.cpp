/*
 * Reads facts about a video file in two ways. readVideoFileInfo only opens the container and takes
 * the duration and a frame rate from its headers. readFirstVideoFrame opens a VideoFile, decodes
 * one frame with a single-threaded VideoDecoder and converts it to BGRA with the stream's color
 * tags. It also attaches the sample aspect ratio and the display matrix's rotation as quarter
 * turns.
 */
#include "platform/video/VideoFileProbe.h"

#include "platform/video/FrameConverter.h"
#include "platform/video/VideoContainer.h"
#include "platform/video/VideoDecoder.h"
#include "platform/video/VideoFile.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/frame.h>
}

#include <cmath>

namespace kel::video {
namespace {

struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

// 0 stands for unknown, as in VideoFileInfo::frameRate.
double positiveRate(AVRational rate)
{
    return rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0.0;
}

}  // namespace

int clockwiseQuarterTurnsFor(double counterClockwiseDegrees)
{
    if (!std::isfinite(counterClockwiseDegrees))
        return 0;
    // A matrix holds at most a full turn; the remainder keeps any value in range.
    const double turns = std::round(std::fmod(-counterClockwiseDegrees / 90.0, 4.0));
    const int quarter = static_cast<int>(turns) % 4;
    return quarter < 0 ? quarter + 4 : quarter;
}

Result<VideoFileInfo> readVideoFileInfo(const std::string& path, const std::atomic<bool>* stop)
{
    auto opened = openVideoContainer(path, stop);
    if (!opened)
        return opened.error();
    // The context stays owned by `opened` and is closed on return.
    const AVFormatContext* format = opened.value().get();

    VideoFileInfo info;
    if (format->duration != AV_NOPTS_VALUE) {
        const double seconds = static_cast<double>(format->duration) / AV_TIME_BASE;
        if (std::isfinite(seconds) && seconds > 0)
            info.duration = seconds;
    }
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* stream = format->streams[i];
        // Cover art is a one-picture video stream; it is not video.
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || (stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
            continue;
        info.hasVideoStream = true;
        // When avg_frame_rate is unknown, r_frame_rate is tried; if both are unknown, the rate
        // stays 0.
        info.frameRate = positiveRate(stream->avg_frame_rate);
        if (info.frameRate == 0.0)
            info.frameRate = positiveRate(stream->r_frame_rate);
        // Only the first qualifying stream in index order counts.
        break;
    }
    return info;
}

Result<FirstVideoFrame> readFirstVideoFrame(const std::string& path, const std::atomic<bool>* stop)
{
    auto file = VideoFile::open(path, stop);
    if (!file)
        return file.error();
    auto decoder = VideoDecoder::open(*file.value(), 1);
    if (!decoder)
        return decoder.error();

    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    if (!frame)
        return Error{"cannot decode: out of memory"};
    const auto status = decoder.value()->next(frame.get());
    if (status == VideoDecoder::Status::end)
        return Error{"the video has no frame"};
    if (status == VideoDecoder::Status::error)
        return Error{decoder.value()->lastError()};

    // Sized from the decoded frame rather than the stream parameters, so it matches what the
    // converter writes.
    auto buffer = PixelBuffer::make(PixelFormat::bgra8, frame->width, frame->height);
    if (!buffer)
        return buffer.error();
    AVStream* stream = file.value()->stream();
    FrameConverter converter(FrameConverter::StreamTags{stream->codecpar->color_space, stream->codecpar->color_range});
    if (auto converted = converter.convert(*frame, buffer.value()); !converted)
        return converted.error();

    FirstVideoFrame first;
    first.pixels = std::move(buffer.value()).publish();
    const AVRational aspect = av_guess_sample_aspect_ratio(file.value()->format(), stream, frame.get());
    const double ratio = aspect.num > 0 && aspect.den > 0 ? av_q2d(aspect) : 0.0;
    first.sampleAspectRatio = std::isfinite(ratio) && ratio > 0 ? ratio : 1.0;
    // Counter-clockwise degrees; without this side data the turns stay 0.
    if (const auto* matrix = reinterpret_cast<const std::int32_t*>(
            av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr)))
        first.clockwiseQuarterTurns = clockwiseQuarterTurnsFor(av_display_rotation_get(matrix));
    return first;
}

}  // namespace kel::video
