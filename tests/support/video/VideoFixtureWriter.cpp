/*
 * Builds small media files for tests with FFmpeg's libraries. Each write function creates a Muxer
 * for one container and asks it for an encoder by name. It then sets that encoder's size, format
 * and timing and calls begin, encode for each frame, and finish, in that order. Muxer frees its
 * format and codec contexts in its destructor, including when check throws partway. RgbImage holds
 * packed RGB or RGBA pixels and YuvImage holds 4:2:0 planes; both are copied row by row into
 * frames whose rows may be padded. The other helpers write raw files, cut or patch existing files,
 * and generate frame sequences a test can recognise.
 */
#include "support/video/VideoFixtureWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>

namespace kel::test {
namespace {

// FFmpeg calls report failure as a negative code. This turns such a code into an exception that
// carries av_strerror's text and the step name; zero or positive results pass through.
void check(int status, const std::string& what)
{
    if (status < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(status, text, sizeof text);
        throw std::runtime_error("fixture: " + what + ": " + text);
    }
}

// One encoder feeding one stream of one output file.
class Muxer {
public:
    Muxer(const std::filesystem::path& path, const char* format)
        : m_path(path)
    {
        check(avformat_alloc_output_context2(&m_out, nullptr, format, path.c_str()), "output " + path.string());
    }

    ~Muxer()
    {
        avcodec_free_context(&m_encoder);
        // pb is set only once begin has opened the file, so a Muxer destroyed before begin frees
        // the context without closing anything.
        if (m_out && m_out->pb)
            avio_closep(&m_out->pb);
        avformat_free_context(m_out);
    }

    AVCodecContext* makeEncoder(const char* name)
    {
        const AVCodec* codec = avcodec_find_encoder_by_name(name);
        if (!codec)
            throw std::runtime_error(std::string("fixture: no encoder ") + name);
        m_codec = codec;
        m_encoder = avcodec_alloc_context3(codec);
        // Formats with this flag want codec headers in the stream parameters rather than in the
        // packets, so the encoder must be told before it is opened.
        if (m_out->oformat->flags & AVFMT_GLOBALHEADER)
            m_encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        return m_encoder;
    }

    // Call after makeEncoder, after the caller has set the encoder's size, format and time base,
    // and after any setDisplayRotation or addAttachedPicture, since all of these are read here.
    void begin(AVDictionary* encoderOptions = nullptr, const char* movflags = nullptr)
    {
        // avcodec_open2 removes the options it recognises from the dictionary and leaves the rest,
        // which are freed right after.
        check(avcodec_open2(m_encoder, m_codec, &encoderOptions), "open encoder");
        av_dict_free(&encoderOptions);
        m_stream = avformat_new_stream(m_out, nullptr);
        check(avcodec_parameters_from_context(m_stream->codecpar, m_encoder), "stream parameters");
        // The stream time base is only a request; avformat_write_header may replace it, which is
        // why encode rescales every packet.
        m_stream->time_base = m_encoder->time_base;
        m_stream->sample_aspect_ratio = m_encoder->sample_aspect_ratio;
        // A zero rotation writes no display matrix, so such files carry no rotation side data.
        if (m_displayRotation != 0.0) {
            auto* matrix = reinterpret_cast<std::int32_t*>(
                av_stream_new_side_data(m_stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(std::int32_t)));
            if (!matrix)
                throw std::runtime_error("fixture: display matrix");
            av_display_rotation_set(matrix, m_displayRotation);
        }
        check(avio_open(&m_out->pb, m_path.c_str(), AVIO_FLAG_WRITE), "open " + m_path.string());
        AVDictionary* options = nullptr;
        // A value like "+faststart" makes the MOV muxer move its index ahead of the media data
        // when the trailer is written.
        if (movflags)
            av_dict_set(&options, "movflags", movflags, 0);
        check(avformat_write_header(m_out, &options), "write header");
        av_dict_free(&options);
        // The cover is written as one key packet right after the header, before any encoded audio.
        if (m_cover) {
            AVPacket* packet = av_packet_alloc();
            check(av_new_packet(packet, static_cast<int>(m_coverBytes.size())), "cover packet");
            std::memcpy(packet->data, m_coverBytes.data(), m_coverBytes.size());
            packet->stream_index = m_cover->index;
            packet->flags |= AV_PKT_FLAG_KEY;
            check(av_interleaved_write_frame(m_out, packet), "write cover");
            av_packet_free(&packet);
        }
    }

    // Counter-clockwise degrees, written as the stream's display matrix.
    void setDisplayRotation(double degrees) { m_displayRotation = degrees; }

    // Cover art: a picture stream of one PNG packet, written after the header.
    void addAttachedPicture(const std::string& png, int width, int height)
    {
        // Must run before begin, because the stream has to exist when the header is written.
        // Created before begin adds the encoder's stream, it gets the lower index.
        m_cover = avformat_new_stream(m_out, nullptr);
        m_cover->disposition = AV_DISPOSITION_ATTACHED_PIC;
        m_cover->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        m_cover->codecpar->codec_id = AV_CODEC_ID_PNG;
        m_cover->codecpar->width = width;
        m_cover->codecpar->height = height;
        m_coverBytes = png;
    }

    void encode(AVFrame* frame)
    {
        check(avcodec_send_frame(m_encoder, frame), "encode");
        AVPacket* packet = av_packet_alloc();
        // One frame can yield zero or several packets. EAGAIN means the encoder needs more input;
        // EOF means it is fully drained after the null flush frame.
        for (;;) {
            const int status = avcodec_receive_packet(m_encoder, packet);
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF)
                break;
            check(status, "receive packet");
            // Without a duration the muxer's edit list would end before the
            // last picture, and demuxers would discard it.
            if (packet->duration == 0 && m_encoder->codec_type == AVMEDIA_TYPE_VIDEO)
                packet->duration = 1;
            // Packets leave the encoder in its time base, and the muxer may have chosen another.
            // E.g. with 1/25 and 1/12800, pts 3 becomes 1536.
            av_packet_rescale_ts(packet, m_encoder->time_base, m_stream->time_base);
            packet->stream_index = m_stream->index;
            check(av_interleaved_write_frame(m_out, packet), "write packet");
        }
        av_packet_free(&packet);
    }

    void finish()
    {
        // A null frame switches the encoder to flushing, so frames it still holds, such as ones
        // delayed for B-frames, come out before the trailer.
        encode(nullptr);
        check(av_write_trailer(m_out), "write trailer");
    }

private:
    std::filesystem::path m_path;
    AVFormatContext* m_out = nullptr;
    const AVCodec* m_codec = nullptr;
    AVCodecContext* m_encoder = nullptr;
    AVStream* m_stream = nullptr;
    AVStream* m_cover = nullptr;
    std::string m_coverBytes;
    double m_displayRotation = 0.0;
};

// Lets FramePtr release frames with av_frame_free when it leaves scope, also on exceptions.
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

FramePtr makeFrame(AVPixelFormat format, int width, int height)
{
    FramePtr frame(av_frame_alloc());
    frame->format = format;
    frame->width = width;
    frame->height = height;
    // Alignment 0 lets FFmpeg choose, so linesize can exceed width times bytes per pixel; that is
    // why every copy into a frame goes row by row.
    check(av_frame_get_buffer(frame.get(), 0), "frame buffer");
    return frame;
}

}  // namespace

RgbImage::RgbImage(int w, int h, bool withAlpha)
    : width(w)
    , height(h)
    , alpha(withAlpha)
    , pixels(static_cast<std::size_t>(w) * h * (withAlpha ? 4 : 3), 0)
{
}

void RgbImage::set(int x, int y, std::array<std::uint8_t, 4> rgba)
{
    // Only the first three components are stored for RGB images. x and y must lie inside the
    // image.
    const int channels = alpha ? 4 : 3;
    std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * width + x) * channels];
    for (int c = 0; c < channels; ++c)
        p[c] = rgba[c];
}

void RgbImage::fill(std::array<std::uint8_t, 4> rgba)
{
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            set(x, y, rgba);
}

YuvImage::YuvImage(int w, int h)
    : width(w)
    , height(h)
    , y(static_cast<std::size_t>(w) * h, 16)
    , u(static_cast<std::size_t>((w + 1) / 2) * ((h + 1) / 2), 128)
    , v(u.size(), 128)
{
}

void YuvImage::fillRect(int x0, int y0, int x1, int y1, std::uint8_t luma, std::uint8_t cb, std::uint8_t cr)
{
    const int cw = (width + 1) / 2;
    for (int row = y0; row < y1; ++row)
        for (int col = x0; col < x1; ++col) {
            y[static_cast<std::size_t>(row) * width + col] = luma;
            // Each chroma sample covers a 2×2 block, so a rectangle with odd edges also recolours
            // the chroma of neighbouring pixels outside it.
            u[static_cast<std::size_t>(row / 2) * cw + col / 2] = cb;
            v[static_cast<std::size_t>(row / 2) * cw + col / 2] = cr;
        }
}

YuvTriple rgbToYuv(std::array<std::uint8_t, 3> rgb, bool bt709, bool fullRange)
{
    // kr and kb are the BT.709 or BT.601 luma weights; green takes the remainder.
    const double kr = bt709 ? 0.2126 : 0.299;
    const double kb = bt709 ? 0.0722 : 0.114;
    const double r = rgb[0] / 255.0, g = rgb[1] / 255.0, b = rgb[2] / 255.0;
    const double luma = kr * r + (1.0 - kr - kb) * g + kb * b;
    const double pb = (b - luma) / (2.0 * (1.0 - kb));
    const double pr = (r - luma) / (2.0 * (1.0 - kr));
    auto byte = [](double value) { return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L)); };
    // Full range maps luma to 0–255, while limited range maps luma to 16–235 and chroma to 16–240.
    // E.g. red in BT.601 limited range: luma 0.299 gives 16 + 219 × 0.299 ≈ 81. pb ≈ −0.169 gives
    // 128 − 37.8 ≈ 90, and pr = 0.5 gives 128 + 112 = 240.
    if (fullRange)
        return {byte(255.0 * luma), byte(128.0 + 255.0 * pb), byte(128.0 + 255.0 * pr)};
    return {byte(16.0 + 219.0 * luma), byte(128.0 + 224.0 * pb), byte(128.0 + 224.0 * pr)};
}

void VideoFixtureWriter::writePngMov(const std::filesystem::path& path, const std::vector<RgbImage>& frames, int fps,
                                     bool faststart)
{
    if (frames.empty())
        throw std::runtime_error("fixture: no frames");
    const RgbImage& first = frames.front();
    // Each frame must match the first frame's size and alpha setting, since rows are copied with
    // its width and channel count.
    const AVPixelFormat format = first.alpha ? AV_PIX_FMT_RGBA : AV_PIX_FMT_RGB24;
    Muxer muxer(path, "mov");
    AVCodecContext* enc = muxer.makeEncoder("png");
    enc->width = first.width;
    enc->height = first.height;
    enc->pix_fmt = format;
    // A time base of 1/fps with pts equal to the frame index gives each frame one tick; e.g. at 10
    // fps, frame 7 starts at 0.7 s.
    enc->time_base = AVRational{1, fps};
    enc->framerate = AVRational{fps, 1};
    muxer.begin(nullptr, faststart ? "+faststart" : nullptr);
    const int channels = first.alpha ? 4 : 3;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        FramePtr frame = makeFrame(format, first.width, first.height);
        for (int y = 0; y < first.height; ++y)
            std::memcpy(frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0],
                        &frames[i].pixels[static_cast<std::size_t>(y) * first.width * channels],
                        static_cast<std::size_t>(first.width) * channels);
        frame->pts = static_cast<std::int64_t>(i);
        muxer.encode(frame.get());
    }
    muxer.finish();
}

void VideoFixtureWriter::writeH264(const std::filesystem::path& path, const std::vector<YuvImage>& frames,
                                   const H264Options& options)
{
    if (frames.empty())
        throw std::runtime_error("fixture: no frames");
    const YuvImage& first = frames.front();
    Muxer muxer(path, options.container.c_str());
    AVCodecContext* enc = muxer.makeEncoder("libx264");
    enc->width = first.width;
    enc->height = first.height;
    enc->pix_fmt = AV_PIX_FMT_YUV420P;
    enc->time_base = AVRational{1, options.fps};
    enc->framerate = AVRational{options.fps, 1};
    // gop_size sets keyframe spacing and max_b_frames allows reordering, which makes decode order
    // differ from presentation order.
    enc->gop_size = options.gop;
    enc->max_b_frames = options.bFrames;
    // The numbers in options are cast straight to FFmpeg's enums, so they must use FFmpeg's
    // numbering.
    enc->colorspace = static_cast<AVColorSpace>(options.colorSpace);
    enc->color_range = static_cast<AVColorRange>(options.colorRange);
    enc->thread_count = 1;
    // A zero numerator leaves the encoder's default sample aspect ratio.
    if (options.sampleAspectNum != 0)
        enc->sample_aspect_ratio = AVRational{options.sampleAspectNum, options.sampleAspectDen};
    muxer.setDisplayRotation(options.displayRotation);
    AVDictionary* x264 = nullptr;
    // A fixed qp makes x264 quantise every frame the same way instead of aiming at a bitrate.
    av_dict_set(&x264, "qp", std::to_string(options.qp).c_str(), 0);
    av_dict_set(&x264, "preset", "veryfast", 0);
    // b-adapt=0 turns off adaptive B-frame placement, so x264 uses the requested count of
    // B-frames.
    if (options.bFrames > 0)
        av_dict_set(&x264, "x264-params", ("bframes=" + std::to_string(options.bFrames) + ":b-adapt=0").c_str(), 0);
    muxer.begin(x264);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        FramePtr frame = makeFrame(AV_PIX_FMT_YUV420P, first.width, first.height);
        const YuvImage& image = frames[i];
        // Chroma widths and row counts round up, matching YuvImage's layout; e.g. a 5-pixel-wide
        // image gives 3 chroma bytes per row.
        const int cw = (image.width + 1) / 2;
        for (int y = 0; y < image.height; ++y)
            std::memcpy(frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0],
                        &image.y[static_cast<std::size_t>(y) * image.width], static_cast<std::size_t>(image.width));
        for (int y = 0; y < (image.height + 1) / 2; ++y) {
            std::memcpy(frame->data[1] + static_cast<std::ptrdiff_t>(y) * frame->linesize[1],
                        &image.u[static_cast<std::size_t>(y) * cw], static_cast<std::size_t>(cw));
            std::memcpy(frame->data[2] + static_cast<std::ptrdiff_t>(y) * frame->linesize[2],
                        &image.v[static_cast<std::size_t>(y) * cw], static_cast<std::size_t>(cw));
        }
        frame->colorspace = enc->colorspace;
        frame->color_range = enc->color_range;
        frame->pts = static_cast<std::int64_t>(i);
        muxer.encode(frame.get());
    }
    muxer.finish();
}

void VideoFixtureWriter::writePngImage(const std::filesystem::path& path, const RgbImage& image)
{
    // Encodes one frame straight to PNG bytes with no container. The PNG encoder returns a packet
    // per frame, so a single receive follows the send.
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
    AVCodecContext* enc = avcodec_alloc_context3(codec);
    enc->width = image.width;
    enc->height = image.height;
    enc->pix_fmt = image.alpha ? AV_PIX_FMT_RGBA : AV_PIX_FMT_RGB24;
    enc->time_base = AVRational{1, 1};
    check(avcodec_open2(enc, codec, nullptr), "open png encoder");
    FramePtr frame = makeFrame(enc->pix_fmt, image.width, image.height);
    const int channels = image.alpha ? 4 : 3;
    for (int y = 0; y < image.height; ++y)
        std::memcpy(frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0],
                    &image.pixels[static_cast<std::size_t>(y) * image.width * channels],
                    static_cast<std::size_t>(image.width) * channels);
    frame->pts = 0;
    AVPacket* packet = av_packet_alloc();
    int status = avcodec_send_frame(enc, frame.get());
    if (status >= 0)
        status = avcodec_receive_packet(enc, packet);
    // Failures are kept in status, so the packet and context are freed before check throws.
    if (status >= 0)
        writeText(path, std::string(reinterpret_cast<const char*>(packet->data), static_cast<std::size_t>(packet->size)));
    av_packet_free(&packet);
    avcodec_free_context(&enc);
    check(status, "encode png");
}

void VideoFixtureWriter::writeAudioOnlyMov(const std::filesystem::path& path, bool withCoverArt)
{
    std::string png;
    if (withCoverArt) {
        // The cover PNG is written to a temporary file next to the output, read back into memory,
        // and deleted.
        const auto coverPath = path.string() + ".cover.png";
        RgbImage cover(16, 16);
        cover.fill({0, 0, 255, 255});
        writePngImage(coverPath, cover);
        std::ifstream in(coverPath, std::ios::binary);
        png.assign(std::istreambuf_iterator<char>(in), {});
        std::filesystem::remove(coverPath);
    }
    // The QuickTime muxer drops cover art; the MP4 one keeps it, with AAC.
    Muxer muxer(path, withCoverArt ? "mp4" : "mov");
    if (withCoverArt)
        muxer.addAttachedPicture(png, 16, 16);
    AVCodecContext* enc = muxer.makeEncoder(withCoverArt ? "aac" : "pcm_s16le");
    // AAC takes planar float samples and PCM packed 16-bit samples. With one channel, both lay the
    // samples out in sequence in data[0].
    enc->sample_fmt = withCoverArt ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_S16;
    enc->sample_rate = 48000;
    av_channel_layout_default(&enc->ch_layout, 1);
    enc->time_base = AVRational{1, 48000};
    muxer.begin();
    // AAC fixes frame_size at 1024 samples, while PCM leaves it 0; 1024 is then used as well.
    const int samplesPerFrame = enc->frame_size > 0 ? enc->frame_size : 1024;
    for (int i = 0; i < 10; ++i) {
        FramePtr frame(av_frame_alloc());
        frame->format = enc->sample_fmt;
        frame->nb_samples = samplesPerFrame;
        frame->sample_rate = 48000;
        av_channel_layout_default(&frame->ch_layout, 1);
        check(av_frame_get_buffer(frame.get(), 0), "audio buffer");
        for (int n = 0; n < samplesPerFrame; ++n) {
            // A quarter-amplitude sine advancing 0.05 radians per sample. It continues across
            // frames because the sample index includes i; for PCM it peaks at about ±8192.
            const double value = 0.25 * std::sin((i * samplesPerFrame + n) * 0.05);
            if (withCoverArt)
                reinterpret_cast<float*>(frame->data[0])[n] = static_cast<float>(value);
            else
                reinterpret_cast<std::int16_t*>(frame->data[0])[n] = static_cast<std::int16_t>(32767.0 * value);
        }
        // In the 1/48000 time base pts counts samples; e.g. with 1024 samples per frame, i = 2
        // starts at 2048.
        frame->pts = static_cast<std::int64_t>(i) * samplesPerFrame;
        muxer.encode(frame.get());
    }
    muxer.finish();
}

void VideoFixtureWriter::writeMpegTs(const std::filesystem::path& path)
{
    Muxer muxer(path, "mpegts");
    AVCodecContext* enc = muxer.makeEncoder("mpeg2video");
    enc->width = 32;
    enc->height = 32;
    enc->pix_fmt = AV_PIX_FMT_YUV420P;
    enc->time_base = AVRational{1, 25};
    enc->framerate = AVRational{25, 1};
    muxer.begin();
    for (int i = 0; i < 10; ++i) {
        FramePtr frame = makeFrame(AV_PIX_FMT_YUV420P, 32, 32);
        // Luma rises 16, 26, … 106 over the ten frames so each frame differs, and chroma stays
        // neutral. The chroma planes have 16 rows for the 32-row picture.
        for (int plane = 0; plane < 3; ++plane)
            std::memset(frame->data[plane], plane == 0 ? 16 + 10 * i : 128,
                        static_cast<std::size_t>(frame->linesize[plane]) * (plane == 0 ? 32 : 16));
        frame->pts = i;
        muxer.encode(frame.get());
    }
    muxer.finish();
}

void VideoFixtureWriter::writeTruncatedCopy(const std::filesystem::path& from, const std::filesystem::path& to,
                                            std::uintmax_t bytes)
{
    std::ifstream in(from, std::ios::binary);
    // The whole cut is read at once; the gcount check rejects a source shorter than bytes.
    std::vector<char> data(static_cast<std::size_t>(bytes));
    in.read(data.data(), static_cast<std::streamsize>(bytes));
    if (static_cast<std::uintmax_t>(in.gcount()) != bytes)
        throw std::runtime_error("fixture: " + from.string() + " is shorter than the cut");
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(bytes));
}

int VideoFixtureWriter::replaceFourCC(const std::filesystem::path& path, const std::string& from, const std::string& to)
{
    std::string data;
    {
        std::ifstream in(path, std::ios::binary);
        data.assign(std::istreambuf_iterator<char>(in), {});
    }
    int count = 0;
    // Searching resumes right after the inserted text, so text just written is never matched
    // again. The return value counts replacements, and the file is rewritten even when it is 0.
    for (std::size_t at = data.find(from); at != std::string::npos; at = data.find(from, at + to.size())) {
        data.replace(at, from.size(), to);
        ++count;
    }
    writeText(path, data);
    return count;
}

void VideoFixtureWriter::writeText(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // The stream state is checked after writing, so both a failed open and a failed write throw.
    if (!out)
        throw std::runtime_error("fixture: cannot write " + path.string());
}

std::vector<RgbImage> VideoFixtureWriter::countFrames(int width, int height, int count, int step)
{
    std::vector<RgbImage> frames;
    for (int i = 0; i < count; ++i) {
        RgbImage image(width, height);
        // Frame i is grey step × i, wrapping through the uint8_t cast; e.g. step 40 makes frame 7
        // grey 24 (280 − 256).
        const auto grey = static_cast<std::uint8_t>(step * i);
        image.fill({grey, grey, grey, 255});
        // The top two rows are red in each frame, a fixed marker beside the changing grey; height
        // must be at least 2.
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < width; ++x)
                image.set(x, y, {255, 0, 0, 255});
        frames.push_back(std::move(image));
    }
    return frames;
}


std::vector<YuvImage> VideoFixtureWriter::firstFrameMarkedFrames(int width, int height, int count, int redRows)
{
    // BT.601 limited-range values; e.g. red becomes Y 81, U 90, V 240.
    const auto red = rgbToYuv({255, 0, 0}, false, false);
    const auto green = rgbToYuv({0, 255, 0}, false, false);
    const auto blue = rgbToYuv({0, 0, 255}, false, false);
    std::vector<YuvImage> frames;
    for (int i = 0; i < count; ++i) {
        YuvImage image(width, height);
        // Only the first frame has red rows above green, and every later frame is solid blue. A
        // test can therefore tell whether the first picture it decodes is truly frame 0.
        if (i == 0) {
            image.fillRect(0, 0, width, redRows, red.y, red.u, red.v);
            image.fillRect(0, redRows, width, height, green.y, green.u, green.v);
        } else {
            image.fillRect(0, 0, width, height, blue.y, blue.u, blue.v);
        }
        frames.push_back(std::move(image));
    }
    return frames;
}

}  // namespace kel::test
