// Playback benchmark: four 1080p30 H.264 clips through four layer media
// sources on the real clock, at rate 1 and at rate 2, fetched on a 30 Hz
// tick; then each clip's flat-out decode throughput beside the ffmpeg
// command-line tool's on the same file. Run through `make bench-video`.

#include "platform/MediaClock.h"
#include "platform/PixelBuffer.h"
#include "platform/video/FrameConverter.h"
#include "platform/video/VideoDecoder.h"
#include "platform/video/VideoFile.h"
#include "rendering/LayerMediaSource.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using kel::rendering::LayerMediaSource;
using Clock = std::chrono::steady_clock;

namespace {

// Sets both the length of each generated clip and the default length of each playback run.
constexpr int kClipSeconds = 20;
constexpr double kFps = 30.0;
// Gives one hue rotation per clip, so the four clips are distinct files with distinct pictures.
const int kHues[4] = {0, 90, 180, 270};

// An exitCode of -1 is kept when the pipe cannot be made or when the child does not exit normally.
struct ProcessResult {
    int exitCode = -1;
    std::string stderrText;
};

// Runs a program without a shell (arguments are never parsed), capturing
// its standard error.
ProcessResult runProcess(const std::vector<std::string>& argv)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return {};
    const pid_t pid = ::fork();
    // In the child, standard error is pointed at the pipe and both original ends are closed. This
    // way only the child's stderr holds the write end. execvp searches PATH, and exit code 127
    // reports that the exec failed.
    if (pid == 0) {
        ::dup2(pipeFds[1], STDERR_FILENO);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    ProcessResult result;
    char buffer[4096];
    ssize_t n = 0;
    // This loop reads until end of file. End of file comes only once every write end is closed,
    // which is why the parent closes its own copy before reading.
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
        result.stderrText.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child that was killed by a signal gives -1 instead of an exit status.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool makeClip(const fs::path& path, int hue)
{
    std::printf("making %s ...\n", path.c_str());
    std::fflush(stdout);
    // ffmpeg synthesises a testsrc2 pattern with the hue rotated and encodes it as H.264 at 12
    // Mbit/s. It uses a keyframe every 30 frames (one per second at 30 fps), two B-frames and
    // BT.709 limited range. faststart moves the index to the front of the file.
    const auto result = runProcess({"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                    "testsrc2=size=1920x1080:rate=30:duration=" + std::to_string(kClipSeconds), "-vf",
                                    "hue=h=" + std::to_string(hue), "-c:v", "libx264", "-preset", "medium", "-b:v", "12M",
                                    "-g", "30", "-bf", "2", "-pix_fmt", "yuv420p", "-colorspace", "bt709",
                                    "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range", "tv",
                                    "-movflags", "+faststart", path.string()});
    if (result.exitCode != 0)
        std::fprintf(stderr, "ffmpeg failed (%d): %s\n", result.exitCode, result.stderrText.c_str());
    return result.exitCode == 0;
}

// The machine's one-minute load average: the run shares the machine, and a
// loaded machine explains late frames that this process does not cause.
double loadAverage()
{
    // The load stays 0 when the file cannot be opened or holds no number.
    double load = 0.0;
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1)
            load = 0.0;
        std::fclose(f);
    }
    return load;
}

// Returns user plus system CPU time for the whole process, all threads together.
double cpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Distribution {
    double meanMs = 0.0;
    double p95Ms = 0.0;
};

Distribution distributionOf(std::vector<double> seconds)
{
    if (seconds.empty())
        return {};
    std::sort(seconds.begin(), seconds.end());
    double sum = 0.0;
    for (const double s : seconds)
        sum += s;
    // p95 is the nearest-rank index ceil(0.95 n) - 1. For 20 samples that is ceil(19) - 1 = 18,
    // the 19th smallest. For one sample it is ceil(0.95) - 1 = 0.
    const std::size_t p95 = std::min(seconds.size() - 1, static_cast<std::size_t>(std::ceil(0.95 * seconds.size())) - 1);
    return {1000.0 * sum / static_cast<double>(seconds.size()), 1000.0 * seconds[p95]};
}

// ticks counts the ticks from the source's first frame onward. onTime counts the ticks where the
// shown frame is the one due at the source's item time.
struct SourceResult {
    long ticks = 0;
    long onTime = 0;
};

void playRun(const std::vector<fs::path>& clips, float rate, double seconds)
{
    // All sources share one clock, so every source is judged against the same host time.
    auto clock = std::make_shared<kel::SteadyMediaClock>();
    std::vector<std::shared_ptr<LayerMediaSource>> sources;
    for (const auto& clip : clips) {
        auto source = LayerMediaSource::create(clock);
        source->setPlayback(rate, true);
        source->setSource(clip.string());
        sources.push_back(std::move(source));
    }
    std::vector<SourceResult> results(sources.size());
    std::vector<bool> started(sources.size(), false);

    const double loadStart = loadAverage();
    const double cpuStart = cpuSeconds();
    const auto wallStart = Clock::now();
    // Converts 1/30 s into the steady clock's own duration type, so deadlines can be added without
    // a float conversion on each tick.
    const auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / kFps));
    auto deadline = wallStart;
    long skippedTicks = 0;
    while (Clock::now() - wallStart < std::chrono::duration<double>(seconds)) {
        std::this_thread::sleep_until(deadline);
        // Host time is sampled once per tick, so all four sources are checked at the same instant.
        const double host = clock->now();
        for (std::size_t i = 0; i < sources.size(); ++i) {
            const auto itemTime = sources[i]->itemTime(host);
            const auto frame = sources[i]->currentFrame(host);
            // Ticks before a source shows its first frame are not counted, so the time spent
            // opening the file does not lower its on-time share.
            if (!started[i]) {
                if (!frame)
                    continue;  // still opening: the clock starts with the first frame
                started[i] = true;
            }
            ++results[i].ticks;
            if (frame && itemTime) {
                // The due frame is the last frame start at or before the item time. For example,
                // 1.0505 s gives floor(1.051 × 30) = 31, so the due frame is at 31/30 ≈ 1.0333 s.
                // The added 0.0005 s stops an item time just under a boundary, such as 0.99999 s,
                // from falling back to the previous frame.
                const double due = std::floor((*itemTime + 0.0005) * kFps) / kFps;
                if (std::abs(frame->itemTime - due) < 1e-4)
                    ++results[i].onTime;
            }
        }
        // Absolute deadlines; missed ticks are skipped, not made up.
        deadline += interval;
        const auto now = Clock::now();
        // If a tick ends 70 ms after a deadline at 0, the deadline first moves to 33.3 ms. This
        // loop then moves it on to 66.7 ms and 100 ms, counting two skipped ticks.
        while (deadline <= now) {
            deadline += interval;
            ++skippedTicks;
        }
    }
    // Wall time is measured rather than taken from `seconds`, because the last tick can end after
    // the limit.
    const double wall = std::chrono::duration<double>(Clock::now() - wallStart).count();
    const double cpu = cpuSeconds() - cpuStart;

    std::printf("\n== rate %.1f, %.0f s, %zu sources, loop on ==\n", static_cast<double>(rate), wall, sources.size());
    std::printf("%-8s %8s %8s %10s %10s %12s %12s %12s %12s %10s\n", "source", "on time", "ticks", "late drop",
                "converted", "decode ms", "decode p95", "convert ms", "convert p95", "sum ms");
    long allTicks = 0, allOnTime = 0;
    std::vector<double> allDecode, allConvert;
    std::uint64_t allLate = 0, allConverted = 0;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const auto stats = sources[i]->statistics();
        const auto decode = sources[i]->counters().decodeSamples();
        const auto convert = sources[i]->counters().convertSamples();
        const auto d = distributionOf(decode);
        const auto c = distributionOf(convert);
        // A source that never showed a frame has zero ticks; it is given a share of 0 instead of
        // dividing by zero.
        const double share = results[i].ticks ? 100.0 * results[i].onTime / results[i].ticks : 0.0;
        std::printf("%-8zu %7.1f%% %8ld %10llu %10llu %12.2f %12.2f %12.2f %12.2f %10.2f\n", i + 1, share,
                    results[i].ticks, static_cast<unsigned long long>(stats.framesDroppedLate),
                    static_cast<unsigned long long>(stats.framesConverted), d.meanMs, d.p95Ms, c.meanMs, c.p95Ms,
                    d.meanMs + c.meanMs);
        allTicks += results[i].ticks;
        allOnTime += results[i].onTime;
        allLate += stats.framesDroppedLate;
        allConverted += stats.framesConverted;
        // The samples are pooled, so the total p95 is taken over every source's samples, not
        // averaged from the per-source p95 figures.
        allDecode.insert(allDecode.end(), decode.begin(), decode.end());
        allConvert.insert(allConvert.end(), convert.begin(), convert.end());
    }
    const auto d = distributionOf(allDecode);
    const auto c = distributionOf(allConvert);
    std::printf("%-8s %7.1f%% %8ld %10llu %10llu %12.2f %12.2f %12.2f %12.2f %10.2f\n", "total",
                allTicks ? 100.0 * allOnTime / allTicks : 0.0, allTicks, static_cast<unsigned long long>(allLate),
                static_cast<unsigned long long>(allConverted), d.meanMs, d.p95Ms, c.meanMs, c.p95Ms, d.meanMs + c.meanMs);
    // hardware_concurrency may report 0, and clamping it to 1 keeps the percentage finite.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // CPU seconds over wall seconds gives the cores kept busy; for example, 3 s of CPU in 1.5 s of
    // wall time is 2 cores.
    std::printf("CPU: %.2f cores of %u (%.0f%% of the machine); render ticks skipped: %ld\n", cpu / wall, cores,
                100.0 * cpu / wall / cores, skippedTicks);
    std::printf("machine load average: %.1f at the start, %.1f at the end\n", loadStart, loadAverage());
    for (auto& source : sources)
        source->shutdown();
}

struct Throughput {
    double decodeFps = 0.0;
    double decodeConvertFps = 0.0;
};

// Demuxes and decodes flat out with the playback thread settings; with
// `convert`, also converts every frame into BGRA.
double ourThroughput(const fs::path& clip, bool convert)
{
    // If the file or the decoder cannot be opened, the result is 0 fps, the same figure as a clip
    // that decodes no frames.
    auto file = kel::video::VideoFile::open(clip.string());
    if (!file)
        return 0.0;
    auto decoder = kel::video::VideoDecoder::open(*file.value());
    if (!decoder)
        return 0.0;
    const AVCodecParameters* par = file.value()->stream()->codecpar;
    // The converter uses the stream's own colour space and range, as playback would.
    kel::video::FrameConverter converter({par->color_space, par->color_range});
    auto buffer = kel::PixelBuffer::make(kel::PixelFormat::bgra8, par->width, par->height);
    AVFrame* frame = av_frame_alloc();
    long frames = 0;
    const auto start = Clock::now();
    while (decoder.value()->next(frame) == kel::video::VideoDecoder::Status::frame) {
        // If the BGRA buffer cannot be made, conversion is skipped, and the converted figure then
        // measures decoding alone.
        if (convert && buffer)
            (void)converter.convert(*frame, buffer.value());
        // The frame's data is released before the same AVFrame is filled again by the next call.
        av_frame_unref(frame);
        ++frames;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    av_frame_free(&frame);
    return seconds > 0 ? frames / seconds : 0.0;
}

// Frames over the `rtime` that `ffmpeg -benchmark` prints.
std::optional<double> ffmpegThroughput(const fs::path& clip)
{
    // `-threads 0` lets ffmpeg choose its thread count, only the first video stream is decoded,
    // and the null muxer discards the output, so only decoding is timed.
    const auto result = runProcess({"ffmpeg", "-hide_banner", "-nostdin", "-benchmark", "-threads", "0", "-i",
                                    clip.string(), "-map", "0:v:0", "-f", "null", "-"});
    if (result.exitCode != 0)
        return std::nullopt;
    std::smatch match;
    const std::regex rtime(R"(rtime=([0-9.]+)s)");
    const std::regex frameCount(R"(frame=\s*([0-9]+))");
    if (!std::regex_search(result.stderrText, match, rtime))
        return std::nullopt;
    const double seconds = std::stod(match[1]);
    long frames = 0;
    // Every `frame=` match is visited, and only the last one is kept as the count.
    for (auto it = std::sregex_iterator(result.stderrText.begin(), result.stderrText.end(), frameCount);
         it != std::sregex_iterator(); ++it)
        frames = std::stol((*it)[1]);  // the last progress line holds the total
    if (seconds <= 0 || frames <= 0)
        return std::nullopt;
    return frames / seconds;
}

}  // namespace

int main(int argc, char** argv)
{
    fs::path clipsDir = "bench-video-clips";
    double seconds = kClipSeconds;
    // Options are read in pairs. Unknown options are skipped together with their value, and a lone
    // trailing argument is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--clips")
            clipsDir = argv[i + 1];
        else if (option == "--seconds")
            seconds = std::stod(argv[i + 1]);
    }
    fs::create_directories(clipsDir);
    std::vector<fs::path> clips;
    for (const int hue : kHues) {
        const fs::path clip = clipsDir / ("testsrc2-1080p30-hue" + std::to_string(hue) + ".mp4");
        // An existing clip file is reused as it is; ffmpeg runs only for clips that are missing.
        if (!fs::exists(clip) && !makeClip(clip, hue)) {
            std::fprintf(stderr, "cannot make the benchmark clips: is the ffmpeg package installed?\n");
            return 1;
        }
        clips.push_back(clip);
    }
    std::printf("bench-video: %zu clips of 1920 x 1080 at 30 fps, H.264 12 Mbit/s, in %s\n", clips.size(),
                clipsDir.c_str());

    // The same four clips play once at rate 1 and once at rate 2, each run with fresh sources and
    // its own clock.
    playRun(clips, 1.0f, seconds);
    playRun(clips, 2.0f, seconds);

    std::printf("\n== decode throughput, flat out, one clip at a time ==\n");
    std::printf("%-36s %12s %14s %12s %10s %14s\n", "clip", "ours fps", "ours+BGRA fps", "ffmpeg fps", "ours/ff",
                "ours+BGRA/ff");
    for (const auto& clip : clips) {
        const double ours = ourThroughput(clip, false);
        // Each clip is decoded twice, first without and then with BGRA conversion, so the cost of
        // conversion is the difference between the two.
        const double oursConverted = ourThroughput(clip, true);
        const auto theirs = ffmpegThroughput(clip);
        // The ratio columns are printed only when ffmpeg produced a figure; otherwise the row
        // shows n/a.
        if (theirs)
            std::printf("%-36s %12.1f %14.1f %12.1f %10.2f %14.2f\n", clip.filename().c_str(), ours, oursConverted,
                        *theirs, ours / *theirs, oursConverted / *theirs);
        else
            std::printf("%-36s %12.1f %14.1f %12s\n", clip.filename().c_str(), ours, oursConverted, "n/a");
    }
    return 0;
}
