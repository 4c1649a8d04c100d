#include "platform/video/VideoItem.h"

#include "platform/PixelBufferPool.h"
#include "platform/video/FrameConverter.h"
#include "platform/video/VideoDecoder.h"
#include "platform/video/VideoFile.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

#include <pthread.h>

#include <chrono>
#include <optional>

namespace kel::video {
namespace {

constexpr auto kMaxWait = std::chrono::milliseconds(10);
constexpr double kFallbackFrameDuration = 1.0 / 30.0;

struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

// A decoded frame and its place on the item's time line.
struct Decoded {
    FramePtr frame{av_frame_alloc()};
    double pts = 0.0;       // seconds from the item's start
    double duration = 0.0;  // seconds
};

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// The state of one run of the decode thread; lives on that thread's stack.
class VideoItem::DecodeLoop {
public:
    DecodeLoop(VideoItem& item, VideoFile& file, VideoDecoder& decoder)
        : m_item(item)
        , m_output(*item.m_output)
        , m_file(file)
        , m_decoder(decoder)
        , m_timeBase(av_q2d(file.stream()->time_base))
        , m_fallbackDuration(file.averageFrameRate() ? 1.0 / *file.averageFrameRate() : kFallbackFrameDuration)
        , m_converter(FrameConverter::StreamTags{file.stream()->codecpar->color_space,
                                                 file.stream()->codecpar->color_range})
    {
    }

    void run();

private:
    enum class Step { progressed, waitForBuffer, failed };

    Step step(double now);
    // Decodes the next frame to keep, or reports the end or an error.
    VideoDecoder::Status decodeInto(Decoded& out);
    bool publish(Decoded& decoded, double now);
    void seekToStart();
    void endEarly(const std::string& reason);
    void wait(double now) { m_output.waitForWake(kMaxWait, now); }

    VideoItem& m_item;
    VideoOutput& m_output;
    VideoFile& m_file;
    VideoDecoder& m_decoder;
    const double m_timeBase;
    const double m_fallbackDuration;
    FrameConverter m_converter;
    std::unique_ptr<PixelBufferPool> m_pool;

    std::optional<std::int64_t> m_t0;  // timestamp of the first frame after opening
    double m_nextSyntheticPts = 0.0;   // for frames without a timestamp
    std::optional<Decoded> m_held;     // the frame being decided on
    std::optional<Decoded> m_next;     // one frame of look-ahead: tells whether m_held is the last
    bool m_heldIsLast = false;
    bool m_firstPending = true;        // the next published frame is the first after a load or seek
    bool m_discardBeforeStart = false; // after a seek: drop frames before item time 0
    bool m_seeking = false;            // the first frame after a seek is still to be published
    bool m_ended = false;              // the last frame is queued
    bool m_endedEarly = false;
    bool m_anyPublished = false;
    std::uint64_t m_donePass = 0;
    std::optional<std::uint64_t> m_endPostedPass;
};

void VideoItem::DecodeLoop::run()
{
    while (!m_item.m_stop.load()) {
        const double now = m_item.m_clock->now();
        if (m_item.m_requestedPass.load() != m_donePass) {
            seekToStart();
            continue;
        }
        if (m_item.m_awaitingCompletion.load()) {
            wait(now);
            continue;
        }
        const int ahead = m_output.prune(now);
        if (m_ended) {
            if (m_output.atEnd(now) && m_endPostedPass != m_donePass) {
                m_endPostedPass = m_donePass;
                if (m_item.m_events.ended)
                    m_item.m_events.ended(m_item.m_generation, m_donePass);
                ++m_item.m_counters->endEvents;  // after the event is handed on
            }
            wait(now);
            continue;
        }
        if (ahead >= kQueueAhead) {
            wait(now);
            continue;
        }
        switch (step(now)) {
        case Step::progressed:
            break;
        case Step::waitForBuffer:
            wait(now);
            break;
        case Step::failed:
            return;
        }
    }
}

VideoDecoder::Status VideoItem::DecodeLoop::decodeInto(Decoded& out)
{
    for (;;) {
        const auto started = std::chrono::steady_clock::now();
        const auto status = m_decoder.next(out.frame.get());
        if (status != VideoDecoder::Status::frame)
            return status;
        m_item.m_counters->addDecodeTime(secondsSince(started));
        ++m_item.m_counters->framesDecoded;

        AVFrame* frame = out.frame.get();
        const std::int64_t ts = frame->best_effort_timestamp;
        if (ts != AV_NOPTS_VALUE && !m_t0)
            m_t0 = ts;
        out.pts = ts != AV_NOPTS_VALUE ? static_cast<double>(ts - *m_t0) * m_timeBase : m_nextSyntheticPts;
        out.duration = frame->pkt_duration > 0 ? static_cast<double>(frame->pkt_duration) * m_timeBase
                                               : m_fallbackDuration;
        if (m_discardBeforeStart && out.pts < 0.0) {
            av_frame_unref(frame);
            continue;
        }
        m_discardBeforeStart = false;
        m_nextSyntheticPts = out.pts + out.duration;
        return status;
    }
}

VideoItem::DecodeLoop::Step VideoItem::DecodeLoop::step(double now)
{
    if (!m_held) {
        Decoded decoded;
        const auto status = decodeInto(decoded);
        if (status == VideoDecoder::Status::frame) {
            m_held = std::move(decoded);
        } else if (!m_anyPublished) {
            m_item.fail(status == VideoDecoder::Status::error ? m_decoder.lastError()
                                                              : std::string("cannot decode: no video frames"));
            return Step::failed;
        } else {
            // Only after a failed seek: there is nothing left to show.
            m_ended = true;
            return Step::progressed;
        }
    }
    if (!m_next && !m_heldIsLast) {
        Decoded decoded;
        const auto status = decodeInto(decoded);
        if (status == VideoDecoder::Status::frame) {
            m_next = std::move(decoded);
        } else {
            m_heldIsLast = true;
            if (status == VideoDecoder::Status::error)
                endEarly(m_decoder.lastError());
        }
    }

    // Late: its display slot ended more than a frame ago. Every frame is
    // decoded (later ones refer to it), but a late one is not converted.
    const bool late = !m_firstPending && !m_heldIsLast &&
                      m_held->pts + 2.0 * m_held->duration <= m_output.itemTime(now);
    if (!late && !publish(*m_held, now))
        return Step::waitForBuffer;
    if (late)
        ++m_item.m_counters->framesDroppedLate;

    if (m_heldIsLast) {
        m_output.setEndTime(m_held->pts + m_held->duration);
        m_ended = true;
        m_held.reset();
    } else {
        m_held = std::move(m_next);
        m_next.reset();
    }
    return Step::progressed;
}

bool VideoItem::DecodeLoop::publish(Decoded& decoded, double now)
{
    AVFrame& frame = *decoded.frame;
    if (frame.width < 1 || frame.height < 1 || frame.width > VideoFile::kMaxSide || frame.height > VideoFile::kMaxSide) {
        // Cannot be shown; counts as handled so that playback goes on.
        return true;
    }
    if (!m_pool || m_pool->width() != frame.width || m_pool->height() != frame.height)
        m_pool = std::make_unique<PixelBufferPool>(PixelFormat::bgra8, frame.width, frame.height, kPoolBuffers);
    auto buffer = m_pool->acquire();
    if (!buffer)
        return false;

    const auto started = std::chrono::steady_clock::now();
    const auto converted = m_converter.convert(frame, *buffer);
    m_item.m_counters->addConvertTime(secondsSince(started));
    if (!converted)
        return true;  // the frame is skipped; the next one may convert
    ++m_item.m_counters->framesConverted;

    // The pixels hold the pool's buffer; dropping the last reference returns
    // it to the pool and wakes this thread if it waits for one.
    auto published = std::move(*buffer).publish();
    std::weak_ptr<VideoOutput> weakOutput = m_item.m_output;
    auto* raw = published.get();
    std::shared_ptr<const PixelBuffer> pixels(raw, [published = std::move(published), weakOutput](const PixelBuffer*) mutable {
        published.reset();
        if (auto output = weakOutput.lock())
            output->wake();
    });
    m_output.push(std::make_shared<const VideoFrame>(VideoFrame{std::move(pixels), decoded.pts}));
    m_anyPublished = true;

    if (m_firstPending) {
        m_firstPending = false;
        if (m_seeking) {
            m_seeking = false;
            m_item.m_awaitingCompletion = true;
            if (m_item.m_events.seekDone)
                m_item.m_events.seekDone(m_item.m_generation, m_donePass);
        } else if (!m_output.clockStarted()) {
            // The clock starts when the item is ready: its first frame is
            // always shown, and a slow open does not eat the beginning.
            m_output.startClock(now);
        }
    }
    return true;
}

void VideoItem::DecodeLoop::seekToStart()
{
    m_donePass = m_item.m_requestedPass.load();
    ++m_item.m_counters->loopSeeks;
    m_output.clearQueue();  // the source keeps showing its last frame meanwhile
    m_held.reset();
    m_next.reset();
    m_heldIsLast = false;
    m_ended = false;
    m_firstPending = true;
    m_seeking = true;
    m_discardBeforeStart = true;
    if (!m_decoder.seek(m_t0.value_or(0))) {
        // Nothing more can be read: report the seek done so the clock
        // restarts, and hold the frame already on screen.
        endEarly(m_decoder.lastError());
        m_seeking = false;
        m_firstPending = false;
        m_ended = true;
        m_item.m_awaitingCompletion = true;
        if (m_item.m_events.seekDone)
            m_item.m_events.seekDone(m_item.m_generation, m_donePass);
    }
}

void VideoItem::DecodeLoop::endEarly(const std::string& reason)
{
    if (m_endedEarly)
        return;
    m_endedEarly = true;
    if (m_item.m_events.endedEarly)
        m_item.m_events.endedEarly(reason);
}

VideoItem::VideoItem(std::string path, std::uint64_t generation, std::shared_ptr<VideoOutput> output,
                     std::shared_ptr<const MediaClock> clock, std::shared_ptr<VideoCounters> counters, Events events)
    : m_path(std::move(path))
    , m_generation(generation)
    , m_output(std::move(output))
    , m_clock(std::move(clock))
    , m_counters(std::move(counters))
    , m_events(std::move(events))
{
}

VideoItem::~VideoItem()
{
    stop();
}

std::uint64_t VideoItem::nextGeneration()
{
    static std::atomic<std::uint64_t> counter{0};
    return ++counter;
}

void VideoItem::start()
{
    if (m_thread.joinable())
        return;
    m_thread = std::thread([this] {
        pthread_setname_np(pthread_self(), "kel.layer.media");  // "kel.layer.media.decode", cut to 15 bytes
        run();
        m_exited = true;
    });
}

void VideoItem::stop()
{
    m_stop = true;
    m_output->wake();
    if (m_thread.joinable())
        m_thread.join();
}

std::uint64_t VideoItem::requestSeekToStart()
{
    const std::uint64_t pass = ++m_requestedPass;
    m_output->wake();
    return pass;
}

void VideoItem::completeSeek(double hostNow, double rate)
{
    m_completedPass = m_requestedPass.load();
    m_output->seekClock(hostNow, 0.0);
    m_output->setRate(hostNow, rate);
    m_awaitingCompletion = false;
    m_output->wake();
}

bool VideoItem::settled(double hostNow) const
{
    return m_failed.load() || m_exited.load() || m_output->idleAt(hostNow);
}

void VideoItem::fail(const std::string& reason)
{
    if (m_events.failed)
        m_events.failed(reason);
    ++m_counters->itemsFailed;
    m_failed = true;
}

void VideoItem::run()
{
    auto file = VideoFile::open(m_path, &m_stop);
    if (!file) {
        if (!m_stop.load())
            fail(file.error().message);
        return;
    }
    auto decoder = VideoDecoder::open(*file.value());
    if (!decoder) {
        fail(decoder.error().message);
        return;
    }
    ++m_counters->itemsOpened;
    DecodeLoop loop(*this, *file.value(), *decoder.value());
    loop.run();
}

}  // namespace kel::video
