#pragma once

#include "platform/Result.h"

#include <memory>
#include <string>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace kel::video {

class VideoFile;

// libavcodec decoding of a VideoFile's chosen stream, in software, with
// FFmpeg's own frame and slice threads (their count chosen automatically).
// Reads packets of that stream from the file itself. Used by one thread at a
// time; frees every FFmpeg object it made.
class VideoDecoder {
public:
    enum class Status {
        frame,  // `out` holds the next frame in presentation order
        end,    // the stream is exhausted and the decoder drained
        error,  // a read error (after the frames still in the decoder) or an
                // unrecoverable decode error
    };

    // `file` must outlive the decoder.
    static Result<std::unique_ptr<VideoDecoder>> open(VideoFile& file, int threadCount = 0);
    ~VideoDecoder();
    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;

    // Demuxes and decodes until the next frame, the end or an error. A packet
    // that fails to decode on its own is skipped (FFmpeg conceals it).
    Status next(AVFrame* out);
    // The reason of the last `error`.
    const std::string& lastError() const { return m_lastError; }

    // Moves the demuxer to the key frame at or before `timestamp` (stream
    // time base) and empties the decoder. False when the demuxer cannot seek.
    bool seek(long long timestamp);

    AVCodecContext* codec() const { return m_codec; }

private:
    explicit VideoDecoder(VideoFile& file);

    VideoFile& m_file;
    AVCodecContext* m_codec = nullptr;
    AVPacket* m_packet = nullptr;
    bool m_draining = false;
    bool m_readFailed = false;
    std::string m_lastError;
};

}  // namespace kel::video
