/*
 * Tests the video file probe: readVideoFileInfo for duration, video presence and frame rate,
 * readFirstVideoFrame for the first picture with its quarter turns and sample aspect, and
 * clockwiseQuarterTurnsFor on its own. markedClip writes small H.264 clips with a chosen display
 * rotation and sample aspect, and readBackRotation reads the rotation back with libavformat, so
 * each case checks both what the file holds and what the probe makes of it. A FIFO, a playlist
 * under a movie name and a missing file must be refused by both readers.
 */
#include "platform/video/VideoFileProbe.h"

#include "VideoFixtures.h"
#include "support/video/VideoFixtureWriter.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>

namespace kel::video {
namespace {

using test::VideoFixtures;
using test::VideoFixtureWriter;
namespace fs = std::filesystem;

// 25 frames at 25 fps, 32 × 18: frame 0 red over green, the rest blue.
fs::path markedClip(const std::string& name, double rotation = 0.0, int aspectNum = 0, int aspectDen = 1)
{
    // scratch() gives a unique path per call, so clips with the same name do not collide.
    const auto path = VideoFixtures::get().scratch(name);
    VideoFixtureWriter::H264Options options;
    options.fps = 25;
    // No B-frames, so decode order and display order match.
    options.bFrames = 0;
    options.displayRotation = rotation;
    options.sampleAspectNum = aspectNum;
    options.sampleAspectDen = aspectDen;
    // 25 frames of 32 × 18 at 25 fps make a one-second clip.
    VideoFixtureWriter::writeH264(path, VideoFixtureWriter::firstFrameMarkedFrames(32, 18, 25, 4), options);
    return path;
}

TEST(VideoFileProbeTest, ReadsDurationAndFrameRateWithoutNeedingVideo)
{
    const auto& fx = VideoFixtures::get();
    const auto clip = markedClip("probe-25.mp4");
    const auto audio = fx.scratch("probe-audio.mov");
    VideoFixtureWriter::writeAudioOnlyMov(audio);
    const auto cover = fx.scratch("probe-cover.mp4");
    // Audio only again, with the true flag adding cover art, which must not count as a video
    // stream.
    VideoFixtureWriter::writeAudioOnlyMov(cover, true);

    const auto video = readVideoFileInfo(clip.string());
    ASSERT_TRUE(video.ok()) << video.error().message;
    ASSERT_TRUE(video->duration.has_value());
    EXPECT_NEAR(*video->duration, 1.0, 0.001);
    EXPECT_TRUE(video->hasVideoStream);
    // 25 frames at 25 fps: one second and exactly 25.0.
    EXPECT_DOUBLE_EQ(video->frameRate, 25.0);

    for (const auto& path : {audio, cover}) {
        const auto info = readVideoFileInfo(path.string());
        ASSERT_TRUE(info.ok()) << path << ": " << info.error().message;
        ASSERT_TRUE(info->duration.has_value()) << path;
        EXPECT_GT(*info->duration, 0.1) << path;
        EXPECT_FALSE(info->hasVideoStream) << path << ": cover art is not video";
        // Without a video stream the frame rate is 0.
        EXPECT_EQ(info->frameRate, 0.0) << path;
    }
}

TEST(VideoFileProbeTest, RefusesWhatIsNotARegularQuickTimeFile)
{
    const auto& fx = VideoFixtures::get();
    const auto fifo = fx.scratch("probe-fifo.mov");
    // mkfifo makes a named pipe at the path, a file that is not regular.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The segment the playlist names, written beside it in the fixture folder.
    VideoFixtureWriter::writeMpegTs(fx.dir / "probe-segment.ts");
    const auto playlist = fx.scratch("probe-playlist.mov");
    VideoFixtureWriter::writeText(playlist, "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:0.4,\nprobe-segment.ts\n"
                                            "#EXT-X-ENDLIST\n");
    // A FIFO, an HLS playlist behind a .mov name and a path that does not exist must each fail in
    // both readers.
    for (const auto& path : {fifo, playlist, fx.scratch("probe-missing.mov")}) {
        EXPECT_FALSE(readVideoFileInfo(path.string()).ok()) << path;
        EXPECT_FALSE(readFirstVideoFrame(path.string()).ok()) << path;
    }
}

// The rotation a demuxer reads back from the file's display matrix.
std::optional<double> readBackRotation(const fs::path& path)
{
    // Returns nullopt when the file cannot be opened or stream 0 has no display matrix; once open
    // succeeds the context is closed on every path.
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) != 0)
        return std::nullopt;
    std::optional<double> degrees;
    if (avformat_find_stream_info(format, nullptr) >= 0) {
        // The display matrix side data is nine 32-bit entries, which av_display_rotation_get turns
        // into degrees.
        if (const auto* matrix = reinterpret_cast<const std::int32_t*>(
                av_stream_get_side_data(format->streams[0], AV_PKT_DATA_DISPLAYMATRIX, nullptr)))
            degrees = av_display_rotation_get(matrix);
    }
    avformat_close_input(&format);
    return degrees;
}

TEST(VideoFileProbeTest, FirstFrameWithItsTurnsAndAspect)
{
    struct Case {
        double written;                  // handed to av_display_rotation_set
        std::optional<double> readBack;  // what the QuickTime round trip gives
        int expectedTurns;               // clockwise
    };
    // Written 90 reads back as -90 and must give one clockwise turn; written 0 leaves no matrix at
    // all.
    const Case cases[] = {{0, std::nullopt, 0}, {90, -90, 1}, {270, 90, 3}, {180, 180, 2}};
    for (const Case& c : cases) {
        const auto path = markedClip("turn-" + std::to_string(static_cast<int>(c.written)) + ".mp4", c.written);
        const auto readBack = readBackRotation(path);
        ASSERT_EQ(readBack.has_value(), c.readBack.has_value()) << "written at " << c.written;
        if (readBack) {
            // Only magnitudes are compared here; expectedTurns pins the direction.
            EXPECT_DOUBLE_EQ(std::abs(*readBack), std::abs(*c.readBack)) << "written at " << c.written;
        }
        const auto first = readFirstVideoFrame(path.string());
        ASSERT_TRUE(first.ok()) << first.error().message;
        EXPECT_EQ(first->clockwiseQuarterTurns, c.expectedTurns) << "written at " << c.written;
        EXPECT_DOUBLE_EQ(first->sampleAspectRatio, 1.0);
        // The picture itself stays as coded: 32 × 18, red on top (frame 0).
        const PixelBuffer& pixels = *first->pixels;
        ASSERT_EQ(pixels.format(), PixelFormat::bgra8);
        ASSERT_EQ(pixels.width(), 32);
        ASSERT_EQ(pixels.height(), 18);
        // Pixel 16 of row 0 at four bytes per BGRA pixel; row 12 lies in the green half.
        const std::uint8_t* top = pixels.row(0) + 4 * 16;
        EXPECT_GT(top[2], 230);  // R
        EXPECT_LT(top[0], 25);   // B
        const std::uint8_t* below = pixels.row(12) + 4 * 16;
        EXPECT_GT(below[1], 230);  // G
    }

    // A 2:1 sample aspect must come back as 2.0.
    const auto wide = readFirstVideoFrame(markedClip("aspect.mp4", 0.0, 2, 1).string());
    ASSERT_TRUE(wide.ok()) << wide.error().message;
    EXPECT_DOUBLE_EQ(wide->sampleAspectRatio, 2.0);
}

TEST(VideoFileProbeTest, QuarterTurnsOfAnyRotation)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Rounding to the nearest quarter turn with positive degrees counterclockwise: 90 gives 3
    // clockwise turns, 46 already rounds to 3 and 44 to 0, 720 wraps to 0, and NaN or infinity
    // give 0.
    const std::pair<double, int> cases[] = {{0, 0},    {-0.0, 0}, {90, 3},  {-90, 1}, {180, 2},  {-180, 2},
                                            {44, 0},   {46, 3},   {-46, 1}, {720, 0}, {nan, 0},  {inf, 0}};
    for (const auto& [degrees, turns] : cases)
        EXPECT_EQ(clockwiseQuarterTurnsFor(degrees), turns) << degrees;
}

}  // namespace
}  // namespace kel::video
