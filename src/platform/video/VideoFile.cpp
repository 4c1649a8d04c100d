/*
 * Opens media files for FFmpeg behind fixed limits and picks their video stream.
 * openVideoContainer stats the path, refuses anything but a regular file, opens it through the
 * file protocol with whitelisted protocols and formats and data references off, then reads stream
 * information. VideoFile::open takes over that context, keeps one video stream, marks every other
 * stream discarded, and checks for a decoder and a picture size within kMaxSide. FFmpeg's log
 * reaches the logger through a process-wide callback installed once.
 */
#include "platform/video/VideoFile.h"

#include "platform/Log.h"
#include "platform/video/VideoContainer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace kel::video {
namespace {

// The demuxer family of .mov, .mp4 and .m4v. Anything else a file may claim
// to be (HLS playlist, ffconcat script, raw streams naming other files) is
// refused at probing.
constexpr const char* kFormatWhitelist = "mov,mp4,m4a,3gp,3g2,mj2";

// Levels above AV_LOG_VERBOSE (debug, trace) are dropped, and nothing is formatted when the logger
// would discard debug lines.
void logCallback(void* avcl, int level, const char* fmt, va_list args)
{
    if (level > AV_LOG_VERBOSE)
        return;
    static const auto log = kel::logger("FFmpeg");
    if (!log->should_log(spdlog::level::debug))
        return;
    char line[1024];
    int printPrefix = 1;
    // Formats into a fixed 1024-byte buffer, so longer lines are cut.
    av_log_format_line2(avcl, level, fmt, args, line, sizeof line, &printPrefix);
    std::size_t length = std::strlen(line);
    // The logger ends each line itself, so trailing newlines and carriage returns are trimmed.
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r'))
        --length;
    log->debug("{}", std::string_view(line, length));
}

// FFmpeg polls this during blocking I/O, and a nonzero return aborts the operation; with no stop
// flag it never aborts.
int interruptCallback(void* opaque)
{
    const auto* stop = static_cast<const std::atomic<bool>*>(opaque);
    return stop && stop->load() ? 1 : 0;
}

std::string describeFileType(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    return "not a regular file";
}

}  // namespace

std::string ffmpegErrorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

void routeFFmpegLog()
{
    // call_once installs the process-wide callback only once, even under repeated or concurrent
    // calls.
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(logCallback); });
}

void FormatContextCloser::operator()(AVFormatContext* format) const
{
    avformat_close_input(&format);
}

Result<FormatContextPtr> openVideoContainer(const std::string& path, const std::atomic<bool>* stop)
{
    routeFFmpegLog();

    // stat() follows symbolic links. A FIFO would block the opener forever,
    // so nothing but a regular file is ever handed to FFmpeg.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return Error{std::string("cannot open: ") + std::strerror(errno)};
    if (!S_ISREG(info.st_mode))
        return Error{"cannot open: " + describeFileType(info.st_mode)};

    AVFormatContext* format = avformat_alloc_context();
    if (!format)
        return Error{"cannot open: out of memory"};
    // Set before avformat_open_input, so the stop flag can also abort the open and the probing
    // reads.
    format->interrupt_callback.callback = interruptCallback;
    format->interrupt_callback.opaque = const_cast<std::atomic<bool>*>(stop);

    AVDictionary* options = nullptr;
    // avformat_open_input takes the entries it recognizes; whatever is left is freed right after.
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", kFormatWhitelist, 0);
    av_dict_set(&options, "enable_drefs", "0", 0);
    // "file:" keeps a colon in the file name from being read as a protocol.
    const std::string url = "file:" + path;
    int status = avformat_open_input(&format, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (status < 0)  // avformat_open_input freed the context
        return Error{"cannot open: " + ffmpegErrorText(status)};
    FormatContextPtr opened(format);

    // May read packets to fill in codec parameters, rates and durations that the headers lack.
    status = avformat_find_stream_info(format, nullptr);
    if (status < 0)
        return Error{"cannot read stream information: " + ffmpegErrorText(status)};
    return opened;
}

Result<std::unique_ptr<VideoFile>> VideoFile::open(const std::string& path, const std::atomic<bool>* stop)
{
    auto opened = openVideoContainer(path, stop);
    if (!opened)
        return opened.error();
    std::unique_ptr<VideoFile> file(new VideoFile());
    // Ownership moves into the VideoFile, whose destructor closes the context on every later error
    // return.
    AVFormatContext* format = opened.value().release();
    file->m_format = format;

    // Cover art is a video stream of one picture; FFmpeg would pick it when it
    // is the only one. It is not video.
    std::vector<int> candidates;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* st = format->streams[i];
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC))
            candidates.push_back(static_cast<int>(i));
    }
    if (candidates.empty())
        return Error{"cannot decode: the file has no video stream"};
    // av_find_best_stream may return an error code or cover art; either falls back to the first
    // candidate. Example: audio 0, cover art 1, video 2 give candidates {2}, so a result of 1
    // becomes 2.
    int chosen = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (std::find(candidates.begin(), candidates.end(), chosen) == candidates.end())
        chosen = candidates.front();
    // Lets the demuxer skip the packets of every stream but the chosen one.
    for (unsigned i = 0; i < format->nb_streams; ++i)
        format->streams[i]->discard = static_cast<int>(i) == chosen ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    file->m_stream = format->streams[chosen];

    const AVCodecParameters* par = file->m_stream->codecpar;
    if (!avcodec_find_decoder(par->codec_id))
        return Error{"cannot decode: no decoder for the video codec"};
    // An unknown size of 0 is refused, as is a side of 8193 or more.
    if (par->width < 1 || par->height < 1 || par->width > kMaxSide || par->height > kMaxSide)
        return Error{"cannot decode: picture size " + std::to_string(par->width) + " x " +
                     std::to_string(par->height) + " is outside 1 to " + std::to_string(kMaxSide)};
    return file;
}

VideoFile::~VideoFile()
{
    if (m_format)
        avformat_close_input(&m_format);
}

int VideoFile::streamIndex() const
{
    return m_stream->index;
}

int VideoFile::width() const
{
    return m_stream->codecpar->width;
}

int VideoFile::height() const
{
    return m_stream->codecpar->height;
}

std::optional<double> VideoFile::averageFrameRate() const
{
    // FFmpeg marks an unknown rate with non-positive parts; 30000/1001 gives about 29.97.
    const AVRational rate = m_stream->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0)
        return std::nullopt;
    return av_q2d(rate);
}

std::optional<double> VideoFile::duration() const
{
    // The stream's duration is in its time base (90000 ticks at 1/90000 is 1.0 s); the container's
    // is in AV_TIME_BASE microseconds (2500000 is 2.5 s).
    if (m_stream->duration != AV_NOPTS_VALUE && m_stream->duration > 0)
        return static_cast<double>(m_stream->duration) * av_q2d(m_stream->time_base);
    if (m_format->duration != AV_NOPTS_VALUE && m_format->duration > 0)
        return static_cast<double>(m_format->duration) / AV_TIME_BASE;
    return std::nullopt;
}

}  // namespace kel::video
