/*
 * Writes the shared video clips once per test binary into a fresh temporary folder, checks that
 * the B-frame clip really has B-frames, and removes the folder in the destructor. SourceDriver
 * pairs a ManualMediaClock starting at step 0's host time with a LayerMediaSource that reads it;
 * goTo() sets the clock and waits for the source to settle. The free helpers read a count clip's
 * grey level and poll procfs for the process's thread count.
 */
#include "VideoFixtures.h"

#include "platform/video/VideoFile.h"
#include "support/video/VideoFixtureWriter.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include <cstdlib>
#include <chrono>
#include <fstream>
#include <thread>
#include <string>

namespace kel::test {
namespace {

std::filesystem::path makeTempDir()
{
    // mkdtemp replaces the six Xs in place, so the string's buffer is passed writable and then
    // returned as the path.
    std::string pattern = (std::filesystem::temp_directory_path() / "kel-video-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary folder");
    return pattern;
}

}  // namespace

const VideoFixtures& VideoFixtures::get()
{
    // A function-local static: built on the first call, only once even across threads, and
    // destroyed at exit, which removes the folder.
    static const VideoFixtures fixtures;
    return fixtures;
}

VideoFixtures::VideoFixtures()
    : dir(makeTempDir())
{
    video::routeFFmpegLog();  // the encoders' chatter goes to the debug log
    count30 = dir / "count30.mov";
    count60 = dir / "count60.mov";
    bframes = dir / "bframes.mp4";
    alpha = dir / "alpha.mov";
    odd = dir / "odd.mov";
    cutIndex = dir / "cut-index.mov";
    cutData = dir / "cut-data.mov";

    VideoFixtureWriter::writePngMov(count30, VideoFixtureWriter::countFrames(32, 18, 30, 8));
    VideoFixtureWriter::writePngMov(count60, VideoFixtureWriter::countFrames(32, 18, 60, 4));

    std::vector<YuvImage> luma;
    for (int i = 0; i < 60; ++i) {
        YuvImage image(64, 36);
        // Luma 16 + 3·i with neutral chroma 128, so frame 59 has luma 193.
        image.fillRect(0, 0, 64, 36, static_cast<std::uint8_t>(16 + 3 * i), 128, 128);
        luma.push_back(std::move(image));
    }
    VideoFixtureWriter::H264Options withBFrames;
    withBFrames.qp = 1;
    VideoFixtureWriter::writeH264(bframes, luma, withBFrames);
    auto probe = video::VideoFile::open(bframes.string());
    // A video_delay below 1 means the stream has no delayed frames, and the B-frame tests would
    // check nothing.
    if (!probe || probe.value()->stream()->codecpar->video_delay < 1)
        throw std::runtime_error("the B-frame clip has no B-frames");

    RgbImage translucent(16, 16, true);
    translucent.fill({255, 0, 0, 128});
    VideoFixtureWriter::writePngMov(alpha, {translucent});

    RgbImage oddImage(33, 19);
    for (int y = 0; y < 19; ++y)
        for (int x = 0; x < 33; ++x)
            oddImage.set(x, y, {static_cast<std::uint8_t>(7 * x), static_cast<std::uint8_t>(13 * y), 100, 255});
    VideoFixtureWriter::writePngMov(odd, {oddImage, oddImage});

    // count30 has its index at the end, so the first half keeps data but loses the index.
    VideoFixtureWriter::writeTruncatedCopy(count30, cutIndex, std::filesystem::file_size(count30) / 2);
    const auto faststart = dir / "faststart.mov";
    // The true flag puts the index first; cut in half, the copy keeps the index but only half the
    // data.
    VideoFixtureWriter::writePngMov(faststart, VideoFixtureWriter::countFrames(32, 18, 30, 8), 30, true);
    VideoFixtureWriter::writeTruncatedCopy(faststart, cutData, std::filesystem::file_size(faststart) / 2);
}

VideoFixtures::~VideoFixtures()
{
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

std::filesystem::path VideoFixtures::scratch(const std::string& name) const
{
    // The counter prefix makes every returned path unique, even for a repeated name.
    static std::atomic<int> counter{0};
    return dir / (std::to_string(++counter) + "-" + name);
}

// m_clock is declared before m_source, so it is built when create() receives it.
SourceDriver::SourceDriver()
    : m_clock(std::make_shared<ManualMediaClock>(hostAt(0)))
    , m_source(rendering::LayerMediaSource::create(m_clock))
{
}

SourceDriver::~SourceDriver() = default;

void SourceDriver::goTo(int step)
{
    m_step = step;
    m_clock->set(hostAt(step));
    settle();
}

void SourceDriver::settle()
{
    // A fatal assertion in a helper only leaves settle(); the calling test goes on after the
    // failure is reported.
    ASSERT_TRUE(m_source->waitUntilSettledForTesting(kHangGuard)) << "source did not settle";
}

int SourceDriver::frameNumber(int greyStep)
{
    const auto frame = m_source->currentFrame(m_clock->now());
    const int grey = greyOf(frame.get());
    // Integer division: grey 24 with greyStep 8 gives frame 3.
    return grey < 0 ? -1 : grey / greyStep;
}

int greyOf(const rendering::VideoFrame* frame)
{
    // No frame or no pixels gives -1.
    if (!frame || !frame->pixels)
        return -1;
    return frame->pixels->row(10)[1];  // green of a pixel below the red rows
}

int processThreadCount()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0)
            return std::stoi(line.substr(8));
    // -1 when procfs has no such line or cannot be read.
    return -1;
}

int settledThreadCount(int expected)
{
    const auto guard = std::chrono::steady_clock::now() + SourceDriver::kHangGuard;
    int count = processThreadCount();
    while (count != expected && std::chrono::steady_clock::now() < guard) {
        // Polling gently: spinning would take the core the exiting thread needs.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        count = processThreadCount();
    }
    return count;
}

}  // namespace kel::test
