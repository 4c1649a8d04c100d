/*
 * Feeds LayerMediaSource inputs that it cannot play. The source must then show no frame, be in a
 * failed state, log one warning naming the path, and count one failure and no opened item.
 * SourceDriver drives the source on a test clock stepped with goTo, and VideoFixtures supplies
 * scratch paths and prepared clips. Further tests check that a failure lasts only until the next
 * setSource and that a playlist's segments are not followed. They also check that a file cut short
 * or with a damaged packet still plays what it can, and that setting a failed path again retries
 * the load.
 */
#include "VideoFixtures.h"

#include "platform/LogCapture.h"
#include "support/video/VideoFixtureWriter.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>
#include <vector>

using kel::test::RgbImage;
using kel::test::SourceDriver;
using kel::test::VideoFixtures;
using kel::test::VideoFixtureWriter;
namespace fs = std::filesystem;

namespace {

// A named bad input; make builds it on disk when called and returns its path.
struct BadInput {
    std::string name;
    std::function<fs::path()> make;
};

// Leaves a Unix-domain socket file at path: binding creates the file, and closing the descriptor
// does not remove it.
fs::path makeSocket(const fs::path& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path has a fixed size; the copy stops one byte short, so the last byte stays zero from
    // the value-initialised address.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
    ::close(fd);  // the socket file stays
    return path;
}

std::vector<BadInput> badInputs()
{
    // Each make runs only when the test calls it, so every bad input is created just before its
    // own check.
    const auto& fx = VideoFixtures::get();
    return {
        {"missing file", [&] { return fx.scratch("missing.mov"); }},
        {"directory", [&] { auto p = fx.scratch("folder.mov"); fs::create_directory(p); return p; }},
        {"FIFO", [&] { auto p = fx.scratch("fifo.mov"); ::mkfifo(p.c_str(), 0600); return p; }},
        {"socket", [&] { return makeSocket(fx.scratch("s.mov")); }},
        {"device through a symbolic link", [&] { auto p = fx.scratch("null.mov"); fs::create_symlink("/dev/null", p); return p; }},
        {"FIFO through a symbolic link", [&] {
             auto fifo = fx.scratch("fifo2");
             ::mkfifo(fifo.c_str(), 0600);
             auto p = fx.scratch("link.mov");
             fs::create_symlink(fifo, p);
             return p;
         }},
        {"broken symbolic link", [&] { auto p = fx.scratch("dangling.mov"); fs::create_symlink(fx.dir / "nothing", p); return p; }},
        {"empty file", [&] { auto p = fx.scratch("empty.mov"); VideoFixtureWriter::writeText(p, ""); return p; }},
        {"text file", [&] { auto p = fx.scratch("text.mov"); VideoFixtureWriter::writeText(p, "just some words\n"); return p; }},
        {"PNG image", [&] {
             auto p = fx.scratch("image.mp4");
             RgbImage image(8, 8);
             image.fill({10, 200, 30, 255});
             VideoFixtureWriter::writePngImage(p, image);
             return p;
         }},
        {"HLS playlist", [&] {
             // The segment named in the playlist is written as a real MPEG transport stream, so
             // the playlist points at playable data and must still be refused.
             VideoFixtureWriter::writeMpegTs(fx.dir / "segment.ts");
             auto p = fx.scratch("playlist.mov");
             VideoFixtureWriter::writeText(p, "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n"
                                              "#EXTINF:0.4,\nsegment.ts\n#EXT-X-ENDLIST\n");
             return p;
         }},
        {"ffconcat script", [&] {
             auto p = fx.scratch("concat.mov");
             // The script names the playable count30 clip; it must fail all the same, since the
             // script itself is not a movie.
             VideoFixtureWriter::writeText(p, "ffconcat version 1.0\nfile " + fx.count30.string() + "\n");
             return p;
         }},
        {"audio only", [&] { auto p = fx.scratch("audio.mov"); VideoFixtureWriter::writeAudioOnlyMov(p); return p; }},
        {"audio with cover art", [&] {
             auto p = fx.scratch("cover.mov");
             VideoFixtureWriter::writeAudioOnlyMov(p, true);
             return p;
         }},
        {"codec without a decoder", [&] {
             auto p = fx.scratch("unknown.mov");
             VideoFixtureWriter::writePngMov(p, VideoFixtureWriter::countFrames(16, 16, 2, 8));
             // Renaming the "png " codec tag to an unknown code leaves the file well formed but
             // with no decoder; exactly one occurrence must be replaced.
             EXPECT_EQ(VideoFixtureWriter::replaceFourCC(p, "png ", "zzq9"), 1);
             return p;
         }},
        {"wider than 8192", [&] {
             auto p = fx.scratch("wide.mov");
             // 8200 pixels is just past the 8192 width in the case's name.
             RgbImage image(8200, 16);
             VideoFixtureWriter::writePngMov(p, {image});
             return p;
         }},
        {"cut short with the index at the end", [&] { return fx.cutIndex; }},
    };
}

}  // namespace

TEST(LayerMediaSourceFailureTest, BadInputGivesNoFrameAndOneLogLine)
{
    // Each input gets its own LogCapture and SourceDriver, so the counters and log lines belong to
    // that input alone.
    for (const auto& input : badInputs()) {
        const fs::path path = input.make();
        kel::LogCapture log;
        SourceDriver driver;
        driver.source().setPlayback(1.0f, true);
        driver.source().setSource(path.string());
        // The clock is moved to step 0 and then to step 5, so the source has had time to load and
        // to play; it must still have no frame.
        driver.goTo(0);
        driver.goTo(5);
        EXPECT_EQ(driver.source().currentFrame(driver.now()), nullptr) << input.name;
        EXPECT_TRUE(driver.source().failed()) << input.name << ": its layer shows nothing rather than wait";
        const auto stats = driver.source().statistics();
        EXPECT_EQ(stats.itemsFailed, 1u) << input.name;
        EXPECT_EQ(stats.itemsOpened, 0u) << input.name;
        const auto lines = log.linesOf("LayerMediaSource");
        ASSERT_EQ(lines.size(), 1u) << input.name;
        EXPECT_EQ(lines[0].level, spdlog::level::warn) << input.name;
        EXPECT_NE(lines[0].text.find(path.string()), std::string::npos) << input.name << ": " << lines[0].text;
    }
}

TEST(LayerMediaSourceFailureTest, AFailureLastsUntilTheNextFile)
{
    const auto& fx = VideoFixtures::get();
    SourceDriver driver;
    driver.source().setPlayback(1.0f, true);
    // Before any setSource call, nothing is loaded and the source is not failed.
    EXPECT_FALSE(driver.source().failed()) << "nothing loaded";
    driver.source().setSource(fx.scratch("absent.mov").string());
    driver.goTo(1);
    ASSERT_TRUE(driver.source().failed());
    // Loading a playable file clears the failed state.
    driver.source().setSource(fx.count30.string());
    driver.goTo(2);
    EXPECT_FALSE(driver.source().failed()) << "a playable file";
    EXPECT_GE(driver.frameNumber(8), 0);
    driver.source().setSource(fx.scratch("absent.mov").string());
    driver.goTo(3);
    EXPECT_TRUE(driver.source().failed());
    // std::nullopt clears the source, and with no file there is nothing to fail.
    driver.source().setSource(std::nullopt);
    driver.goTo(4);
    EXPECT_FALSE(driver.source().failed()) << "no file, no failure";
}

TEST(LayerMediaSourceFailureTest, PlaylistSegmentsAreNeverOpened)
{
    // A playlist whose segment is a FIFO: following it would block the
    // decode thread for good, so a settled, failed source proves it was not.
    const auto& fx = VideoFixtures::get();
    const auto dir = fx.scratch("hls");
    fs::create_directory(dir);
    // mkfifo must succeed, or the segment would simply be missing and the test would prove
    // nothing.
    ASSERT_EQ(::mkfifo((dir / "segment.ts").c_str(), 0600), 0);
    VideoFixtureWriter::writeText(dir / "clip.mov", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\nsegment.ts\n#EXT-X-ENDLIST\n");
    SourceDriver driver;
    driver.source().setSource((dir / "clip.mov").string());
    driver.goTo(1);
    EXPECT_EQ(driver.source().statistics().itemsFailed, 1u);
}

TEST(LayerMediaSourceFailureTest, FileCutShortWithItsIndexFirstPlaysUpToTheCut)
{
    SourceDriver driver;
    driver.source().setPlayback(1.0f, false);
    // cutData is the fixture cut short with its index first, so the frames before the cut can
    // still be found and read.
    driver.source().setSource(VideoFixtures::get().cutData.string());
    driver.goTo(0);
    EXPECT_EQ(driver.frameNumber(8), 0);
    int last = 0;
    // Over 40 steps the frame number must never go back, and it must end above 0 and below 29, the
    // last frame of the whole clip.
    for (int step = 1; step <= 40; ++step) {
        driver.goTo(step);
        const int frame = driver.frameNumber(8);
        EXPECT_GE(frame, last) << "step " << step;
        last = frame;
    }
    EXPECT_GT(last, 0);
    EXPECT_LT(last, 29);
    driver.goTo(80);
    // At step 80 the source still holds the last frame it decoded; the early end counts as one end
    // event, not as a failure.
    EXPECT_EQ(driver.frameNumber(8), last) << "it holds the last good frame";
    EXPECT_FALSE(driver.source().failed()) << "an early end is no failure";
    const auto stats = driver.source().statistics();
    EXPECT_EQ(stats.itemsFailed, 0u);
    EXPECT_EQ(stats.endEvents, 1u);
}

TEST(LayerMediaSourceFailureTest, ACorruptPacketIsSkippedAndPlaybackGoesOn)
{
    // count30 with the picture data of frame 10 overwritten.
    const auto path = VideoFixtures::get().scratch("corrupt.mov");
    fs::copy_file(VideoFixtures::get().count30, path);
    std::string data;
    {
        std::ifstream in(path, std::ios::binary);
        data.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Finds the eleventh "IDAT" in the file; each search starts one past the previous match, so no
    // match is counted twice. With one IDAT chunk per PNG frame, the eleventh belongs to frame 10.
    std::size_t at = 0;
    for (int i = 0; i <= 10; ++i)
        at = data.find("IDAT", at + 1);
    ASSERT_NE(at, std::string::npos);
    // Overwrites the 20 bytes after the chunk type with 0xA5. This damages that frame's compressed
    // data while every size and offset in the file stays the same.
    for (std::size_t i = at + 4; i < at + 24; ++i)
        data[i] = static_cast<char>(0xA5);
    VideoFixtureWriter::writeText(path, data);

    kel::LogCapture log;
    SourceDriver driver;
    driver.source().setPlayback(1.0f, false);
    driver.source().setSource(path.string());
    std::vector<int> shown;
    for (int step = 0; step <= 35; ++step) {
        driver.goTo(step);
        shown.push_back(driver.frameNumber(8));
    }
    // Frames 9 and 11 still show at their steps while frame 10 is skipped, so 29 frames are
    // decoded and no log line is written.
    EXPECT_EQ(shown[9], 9);
    EXPECT_EQ(shown[11], 11);
    EXPECT_EQ(shown.back(), 29) << "playback reaches the real end";
    EXPECT_EQ(driver.source().statistics().itemsFailed, 0u);
    EXPECT_EQ(driver.source().statistics().framesDecoded, 29u);
    EXPECT_TRUE(log.linesOf("LayerMediaSource").empty()) << "a skipped packet is not an early end";
}

TEST(LayerMediaSourceFailureTest, AssigningAFailedPathAgainRetries)
{
    // Nothing exists at this path yet, so the first load fails; the clip is copied there
    // afterwards.
    const auto path = VideoFixtures::get().scratch("later.mov");
    SourceDriver driver;
    driver.source().setPlayback(1.0f, true);
    driver.source().setSource(path.string());
    driver.goTo(0);
    ASSERT_EQ(driver.source().currentFrame(driver.now()), nullptr);
    fs::copy_file(VideoFixtures::get().count30, path);
    driver.goTo(1);
    // Setting the same path again starts a new load instead of keeping the earlier failure.
    // Playback counts from step 1, when it was set, so step 4 shows frame 3.
    driver.source().setSource(path.string());
    driver.settle();
    EXPECT_EQ(driver.frameNumber(8), 0);
    driver.goTo(4);
    EXPECT_EQ(driver.frameNumber(8), 3);
    EXPECT_EQ(driver.source().statistics().itemsFailed, 1u);
    EXPECT_EQ(driver.source().statistics().itemsOpened, 1u);
}
