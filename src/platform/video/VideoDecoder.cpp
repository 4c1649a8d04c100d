/*
 * Decodes the selected video stream of a VideoFile frame by frame. open() builds a codec context
 * from the stream's parameters. next() asks the decoder for a frame and reads a packet from the
 * container only when the decoder wants input, entering draining at end of file or on a read
 * error. seek() repositions the container and resets the decoder and both flags.
 */
#include "platform/video/VideoDecoder.h"

#include "platform/Log.h"
#include "platform/video/VideoFile.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace kel::video {
namespace {

const auto log = kel::logger("FFmpeg");

}  // namespace

VideoDecoder::VideoDecoder(VideoFile& file)
    : m_file(file)
{
}

Result<std::unique_ptr<VideoDecoder>> VideoDecoder::open(VideoFile& file, int threadCount)
{
    const AVCodecParameters* par = file.stream()->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (!codec)
        return Error{"cannot decode: no decoder for the video codec"};
    // Built step by step behind the unique_ptr, so each early error return frees what was already
    // allocated through the destructor.
    std::unique_ptr<VideoDecoder> decoder(new VideoDecoder(file));
    decoder->m_codec = avcodec_alloc_context3(codec);
    decoder->m_packet = av_packet_alloc();
    if (!decoder->m_codec || !decoder->m_packet)
        return Error{"cannot decode: out of memory"};
    int status = avcodec_parameters_to_context(decoder->m_codec, par);
    if (status < 0)
        return Error{"cannot decode: " + ffmpegErrorText(status)};
    decoder->m_codec->pkt_timebase = file.stream()->time_base;
    decoder->m_codec->thread_count = threadCount;
    decoder->m_codec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    status = avcodec_open2(decoder->m_codec, codec, nullptr);
    if (status < 0)
        return Error{"cannot decode: " + ffmpegErrorText(status)};
    return decoder;
}

VideoDecoder::~VideoDecoder()
{
    av_packet_free(&m_packet);
    avcodec_free_context(&m_codec);
}

VideoDecoder::Status VideoDecoder::next(AVFrame* out)
{
    for (;;) {
        int status = avcodec_receive_frame(m_codec, out);
        if (status == 0)
            return Status::frame;
        if (status == AVERROR_EOF)
            return m_readFailed ? Status::error : Status::end;
        if (status != AVERROR(EAGAIN)) {
            m_lastError = "decoding failed: " + ffmpegErrorText(status);
            return Status::error;
        }
        if (m_draining) {
            // EAGAIN while draining cannot happen; treat it as the end.
            return Status::end;
        }
        status = av_read_frame(m_file.format(), m_packet);
        if (status == AVERROR_EOF) {
            m_draining = true;
            // A null packet tells the decoder that no more input follows, so it gives up the
            // frames it still holds.
            avcodec_send_packet(m_codec, nullptr);
            continue;
        }
        if (status < 0) {
            // Hand out what the decoder still holds, then report the error.
            m_lastError = "reading failed: " + ffmpegErrorText(status);
            m_readFailed = true;
            m_draining = true;
            avcodec_send_packet(m_codec, nullptr);
            continue;
        }
        // Packets of other streams in the container never reach the decoder.
        if (m_packet->stream_index != m_file.streamIndex()) {
            av_packet_unref(m_packet);
            continue;
        }
        status = avcodec_send_packet(m_codec, m_packet);
        av_packet_unref(m_packet);
        // A packet the decoder rejects is logged and skipped, so one bad packet does not end the
        // stream.
        if (status < 0 && status != AVERROR(EAGAIN))
            log->debug("skipped a packet that failed to decode: {}", ffmpegErrorText(status));
    }
}

bool VideoDecoder::seek(long long timestamp)
{
    // With AVSEEK_FLAG_BACKWARD the demuxer lands at or before the timestamp, which is given in
    // the stream's time base.
    const int status = av_seek_frame(m_file.format(), m_file.streamIndex(), timestamp, AVSEEK_FLAG_BACKWARD);
    // The decoder is flushed and the flags cleared even when the seek fails, so frames from before
    // the seek never follow it.
    avcodec_flush_buffers(m_codec);
    m_draining = false;
    m_readFailed = false;
    if (status < 0) {
        m_lastError = "seeking failed: " + ffmpegErrorText(status);
        return false;
    }
    return true;
}

}  // namespace kel::video
