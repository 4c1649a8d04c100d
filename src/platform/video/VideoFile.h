#pragma once

#include "platform/Result.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>

struct AVFormatContext;
struct AVStream;

namespace kel::video {

// The one safe way to open a media file with FFmpeg, for playback, probes and
// thumbnails alike. open() accepts only a regular file (symbolic links
// followed), reads it only through FFmpeg's file protocol, demuxes it only
// with the QuickTime/MP4 demuxer family (so playlists, concat scripts and
// network addresses inside a file are never followed, nor are a .mov's
// external data references), and picks the video stream; every other stream
// is discarded. Refusals carry the reason for the log.
//
// Not thread-safe: one thread uses an instance at a time; the owner frees it.
class VideoFile {
public:
    static constexpr int kMaxSide = 8192;

    // `stop`, when given, aborts blocking reads once it reads true; it must
    // outlive the VideoFile.
    static Result<std::unique_ptr<VideoFile>> open(const std::string& path, const std::atomic<bool>* stop = nullptr);
    ~VideoFile();
    VideoFile(const VideoFile&) = delete;
    VideoFile& operator=(const VideoFile&) = delete;

    AVFormatContext* format() const { return m_format; }
    AVStream* stream() const { return m_stream; }
    int streamIndex() const;
    int width() const;
    int height() const;
    // Frames per second from the stream's average frame rate; none when unknown.
    std::optional<double> averageFrameRate() const;
    // Seconds, from the stream or else the container; none when unknown.
    std::optional<double> duration() const;

private:
    VideoFile() = default;

    AVFormatContext* m_format = nullptr;
    AVStream* m_stream = nullptr;
};

// Sends FFmpeg's own log lines to the logger "FFmpeg" at debug level. Idempotent;
// VideoFile::open() calls it.
void routeFFmpegLog();

// FFmpeg's text for an error code.
std::string ffmpegErrorText(int code);

}  // namespace kel::video
