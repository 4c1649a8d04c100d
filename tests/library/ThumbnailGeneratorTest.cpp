/*
 * Tests ThumbnailGenerator on real files written into a temporary directory: images, H.264 clips
 * from the fixture writer, FIFOs and a playlist. It also tests in-memory BGRA and UYVY pixel
 * buffers. Each result's size, format and sampled colours are checked against a 96 × 72 box. Calls
 * that could block on a FIFO run inside a HangWatchdog scope. The last test sends a shader through
 * ThumbnailWorker, with a fake renderer and an executor that the test drains by hand.
 */
#include "library/thumbnails/ThumbnailGenerator.h"

#include "library/ThumbnailWorker.h"
#include "support/TempDir.h"
#include "support/video/VideoFixtureWriter.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

#include <sys/stat.h>

#include <QImageWriter>
#include <QTransform>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace kel::library {
namespace {

using test::VideoFixtureWriter;
namespace fs = std::filesystem;

// Aborts the test binary when a call that must return promptly hangs (a FIFO
// opened for reading waits for a writer for good). Catches hangs only.
class HangWatchdog {
public:
    // The thread starts at construction and waits up to 60 seconds for m_finished. The predicate
    // form of wait_for also copes with spurious wakeups and with a destructor that runs before the
    // wait begins.
    explicit HangWatchdog(std::string what)
        : m_thread([this, what = std::move(what)] {
            std::unique_lock lock(m_mutex);
            if (!m_done.wait_for(lock, 60s, [this] { return m_finished; })) {
                std::fprintf(stderr, "hung: %s\n", what.c_str());
                std::abort();
            }
        })
    {
    }
    // Setting the flag under the lock before notifying means the thread cannot miss it. The join
    // makes the guard last exactly as long as the variable's scope.
    ~HangWatchdog()
    {
        {
            std::lock_guard lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    // Declared last so that the thread starts only after the mutex, condition variable and flag it
    // uses exist.
    std::thread m_thread;
};

// Near-exact red: with the default tolerance, red must be at least 252, green and blue at most 3,
// and alpha exactly 255, so a half-transparent red fails.
bool isRed(QColor color, int tolerance = 3)
{
    return color.red() >= 255 - tolerance && color.green() <= tolerance && color.blue() <= tolerance &&
           color.alpha() == 255;
}

bool isReddish(QColor color)  // after lossy coding and smooth scaling
{
    return color.red() > 200 && color.green() < 60 && color.blue() < 60;
}

class ThumbnailGeneratorTest : public ::testing::Test {
protected:
    fs::path writeImage(const QImage& image, const std::string& name, const char* format,
                        QImageIOHandler::Transformations transformation = QImageIOHandler::TransformationNone)
    {
        const auto path = m_dir / name;
        QImageWriter writer(QString::fromStdString(path.string()), format);
        writer.setQuality(95);
        // Stores the rotation as metadata only; the pixels are written unturned, so the reader
        // must apply the tag for the result to come out upright.
        writer.setTransformation(transformation);
        EXPECT_TRUE(writer.write(image)) << writer.errorString().toStdString();
        return path;
    }

    static QImage filled(int width, int height, QColor color)
    {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(color);
        return image;
    }

    fs::path fifo(const std::string& name)
    {
        const auto path = m_dir / name;
        // A named pipe with no writer, readable and writable by the owner only; every generator
        // call on it is expected to return nothing.
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
        return path;
    }

    // 25 frames at 25 fps, 32 × 18: frame 0 red in its top four rows over
    // green, every later frame blue.
    fs::path clip(const std::string& name, double rotation = 0.0, int aspectNum = 0)
    {
        const auto path = m_dir / name;
        VideoFixtureWriter::H264Options options;
        options.fps = 25;
        options.bFrames = 0;
        options.displayRotation = rotation;
        options.sampleAspectNum = aspectNum;
        // displayRotation and sampleAspectNum go straight to the writer. The tests below rely on
        // 90 being read back as -90 and on 2 doubling the shown width.
        VideoFixtureWriter::writeH264(path, VideoFixtureWriter::firstFrameMarkedFrames(32, 18, 25, 4), options);
        return path;
    }

    static std::shared_ptr<const PixelBuffer> bgraFrame(int width, int height, std::array<std::uint8_t, 4> bgra,
                                                        bool opaque = false)
    {
        auto buffer = PixelBuffer::make(PixelFormat::bgra8, width, height);
        EXPECT_TRUE(buffer.ok());
        // Every pixel gets the same four bytes in memory order blue, green, red, alpha, so {0, 0,
        // 255, 255} is opaque red.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                std::memcpy(buffer.value().row(y) + 4 * x, bgra.data(), 4);
        buffer.value().setOpaque(opaque);
        return std::move(buffer.value()).publish();
    }

    test::TempDir m_dir;
    ThumbnailGenerator m_generator;
};

TEST_F(ThumbnailGeneratorTest, ImagesFitTheBoxUprightAndNeverEnlarged)
{
    struct Case {
        const char* name;
        QSize size;
        QSize expected;
    };
    // Wide: min(96/200, 72/100) = 0.48 gives 96 × 48. Small stays 64 × 48 because images are never
    // enlarged. Portrait expects 54 × 96, which is a scale of 0.05 into the box turned to 72 × 96;
    // the unturned box would give 40.5 × 72.
    for (const Case& c : {Case{"wide.png", {200, 100}, {96, 48}}, Case{"small.png", {64, 48}, {64, 48}},
                          Case{"portrait.png", {1080, 1920}, {54, 96}}}) {
        const auto image = m_generator.imageThumbnail(writeImage(filled(c.size.width(), c.size.height(), Qt::red),
                                                                 c.name, "png"),
                                                      96, 72);
        ASSERT_TRUE(image.has_value()) << c.name;
        EXPECT_EQ(image->size(), c.expected) << c.name;
        EXPECT_EQ(image->format(), QImage::Format_ARGB32_Premultiplied);
        EXPECT_TRUE(isRed(image->pixelColor(image->width() / 2, image->height() / 2))) << c.name;
    }

    // Stored landscape with its top rows red, tagged to be shown turned a
    // quarter clockwise: shown portrait, the red rows become the right column.
    QImage stored = filled(200, 100, Qt::green);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 200; ++x)
            stored.setPixelColor(x, y, Qt::red);
    const auto turned = m_generator.imageThumbnail(
        writeImage(stored, "turned.jpeg", "jpeg", QImageIOHandler::TransformationRotate90), 96, 72);
    ASSERT_TRUE(turned.has_value());
    // Shown 100 × 200, the image fits 72 × 96 at min(0.72, 0.48) = 0.48, giving 48 × 96. The ten
    // red rows become about five red columns at x 43 to 47, so x 45 lands in them and x 0 does
    // not.
    EXPECT_EQ(turned->size(), QSize(48, 96));
    EXPECT_TRUE(isReddish(turned->pixelColor(45, 48)));
    EXPECT_FALSE(isReddish(turned->pixelColor(0, 48)));
}

TEST_F(ThumbnailGeneratorTest, FilesThatAreNoImagesGiveNoThumbnail)
{
    // The opening bytes of a PNG followed by junk, and plain text under a .png name: both must be
    // refused even though they look like PNG files.
    std::ofstream(m_dir / "corrupt.png", std::ios::binary) << std::string("\x89PNG\r\n\x1a\n", 8) << "garbage";
    std::ofstream(m_dir / "x.png") << "just some words\n";
    // The list adds a missing file, the directory itself and a FIFO, so each kind of non-image
    // path is covered.
    const fs::path paths[] = {m_dir / "corrupt.png", m_dir / "x.png", m_dir / "missing.png", m_dir.path(),
                              fifo("fifo.png")};
    HangWatchdog watchdog("image thumbnails of files that are no images");
    for (const auto& path : paths)
        EXPECT_FALSE(m_generator.imageThumbnail(path, 96, 72).has_value()) << path;
}

TEST_F(ThumbnailGeneratorTest, FramesFillTheBox)
{
    struct Case {
        int width, height;
        QSize expected;
    };
    // Frames, unlike images, are enlarged to fill the box, and the box is never turned. 64 × 48
    // scales by 1.5 to 96 × 72; 1920 × 1080 scales by 0.05 to 96 × 54; 10 × 1000 scales by 0.072
    // to 0.72 × 72, kept at width 1.
    for (const Case& c : {Case{64, 48, {96, 72}}, Case{1920, 1080, {96, 54}}, Case{10, 1000, {1, 72}}}) {
        const auto image = m_generator.thumbnail(bgraFrame(c.width, c.height, {0, 0, 255, 255}), 96, 72);
        ASSERT_TRUE(image.has_value());
        EXPECT_EQ(image->size(), c.expected) << c.width << " × " << c.height;
        EXPECT_TRUE(isRed(image->pixelColor(0, 0)));
    }

    // BGRX network frames leave the fourth byte undefined: it is ignored.
    const auto opaque = m_generator.thumbnail(bgraFrame(8, 6, {0, 0, 255, 0}, true), 96, 72);
    ASSERT_TRUE(opaque.has_value());
    EXPECT_TRUE(isRed(opaque->pixelColor(40, 30)));

    EXPECT_FALSE(m_generator.thumbnail(nullptr, 96, 72).has_value());
}

TEST_F(ThumbnailGeneratorTest, UyvyFramesUseTheMatrixOfTheirWidth)
{
    struct Case {
        int width;
        std::uint8_t y, cb, cr;  // pure red in that width's matrix
    };
    // Each four-byte group holds two pixels as Cb, Y, Cr, Y with both Y values equal, so the frame
    // is one flat colour. The same red only comes out if each width is decoded with its own
    // matrix.
    for (const Case& c : {Case{640, 81, 90, 240}, Case{1280, 63, 102, 240}}) {
        auto buffer = PixelBuffer::make(PixelFormat::uyvy, c.width, 4);
        ASSERT_TRUE(buffer.ok());
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < c.width / 2; ++x) {
                std::uint8_t* pair = buffer.value().row(y) + 4 * x;
                pair[0] = c.cb;
                pair[1] = c.y;
                pair[2] = c.cr;
                pair[3] = c.y;
            }
        // 640 × 4 scales to 96 × 0.6 and 1280 × 4 to 96 × 0.3, both under one row before rounding,
        // so only row 0 is sampled.
        const auto image = m_generator.thumbnail(std::move(buffer.value()).publish(), 96, 72);
        ASSERT_TRUE(image.has_value());
        EXPECT_TRUE(isRed(image->pixelColor(48, 0))) << c.width << ": " << image->pixelColor(48, 0).name().toStdString();
    }
}

TEST_F(ThumbnailGeneratorTest, VideosShowTheirFirstFrameUprightAndProbe)
{
    const auto plain = clip("clip.mp4");
    const auto probe = m_generator.probeVideo(plain);
    ASSERT_TRUE(probe.has_value());
    EXPECT_NEAR(probe->duration, 1.0, 0.001);
    EXPECT_EQ(probe->frameRate, 25.0f);
    const auto image = m_generator.videoThumbnail(plain, 96, 72);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->size(), QSize(32, 18)) << "fitted, never enlarged";
    // Row 1 lies in the four red rows of frame 0 and row 12 in its green part. These samples prove
    // that frame 0 was used rather than a later, blue one.
    EXPECT_TRUE(isReddish(image->pixelColor(16, 1))) << "the first frame, red on top";
    EXPECT_GT(image->pixelColor(16, 12).green(), 230);
    EXPECT_LT(image->pixelColor(16, 12).red(), 25);

    // Written at 90 degrees counter-clockwise; the QuickTime round trip gives -90.
    const auto turnedPath = clip("turned.mp4", 90.0);
    {
        AVFormatContext* format = nullptr;
        ASSERT_EQ(avformat_open_input(&format, turnedPath.c_str(), nullptr, nullptr), 0);
        ASSERT_GE(avformat_find_stream_info(format, nullptr), 0);
        const auto* matrix = reinterpret_cast<const std::int32_t*>(
            av_stream_get_side_data(format->streams[0], AV_PKT_DATA_DISPLAYMATRIX, nullptr));
        ASSERT_NE(matrix, nullptr);
        EXPECT_DOUBLE_EQ(av_display_rotation_get(matrix), -90.0);
        avformat_close_input(&format);
    }
    const auto turned = m_generator.videoThumbnail(turnedPath, 96, 72);
    ASSERT_TRUE(turned.has_value());
    // Turned, the 32 × 18 frame shows as 18 × 32 with its red top rows on the right, so x 16 is
    // red and x 0 is not.
    EXPECT_EQ(turned->size(), QSize(18, 32));
    EXPECT_TRUE(isReddish(turned->pixelColor(16, 16))) << "red on the right";
    EXPECT_FALSE(isReddish(turned->pixelColor(0, 16)));

    // Pixels twice as wide as tall: shown 64 wide.
    const auto wide = m_generator.videoThumbnail(clip("wide.mp4", 0.0, 2), 96, 72);
    ASSERT_TRUE(wide.has_value());
    EXPECT_EQ(wide->size(), QSize(64, 18));
}

TEST_F(ThumbnailGeneratorTest, VideoFilesWithoutPicturesOrUnsafeOnes)
{
    // An audio-only file still probes to a duration and a frame rate but gives no thumbnail; the
    // .m4v name does not make it a video.
    const auto audio = m_dir / "x.m4v";
    VideoFixtureWriter::writeAudioOnlyMov(audio);
    const auto probe = m_generator.probeVideo(audio);
    ASSERT_TRUE(probe.has_value());
    EXPECT_GT(probe->duration, 0.1);
    EXPECT_EQ(probe->frameRate, 30.0f);
    EXPECT_FALSE(m_generator.videoThumbnail(audio, 96, 72).has_value());

    VideoFixtureWriter::writeMpegTs(m_dir / "segment.ts");
    const auto playlist = m_dir / "playlist.mov";
    // An HLS playlist stored under a .mov name, pointing at segment.ts beside it. For this file
    // and for the FIFO, both calls must return nothing, and the watchdog turns any block into an
    // abort.
    VideoFixtureWriter::writeText(playlist, "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:0.4,\nsegment.ts\n"
                                            "#EXT-X-ENDLIST\n");
    const auto pipe = fifo("x.mov");
    HangWatchdog watchdog("video thumbnails and probes of a FIFO and a playlist");
    for (const auto& path : {pipe, playlist}) {
        EXPECT_FALSE(m_generator.videoThumbnail(path, 96, 72).has_value()) << path;
        EXPECT_FALSE(m_generator.probeVideo(path).has_value()) << path;
    }
}

TEST_F(ThumbnailGeneratorTest, StopMakesLaterCallsGiveNothing)
{
    const auto path = writeImage(filled(20, 10, Qt::red), "a.png", "png");
    const auto video = clip("clip.mp4");
    ASSERT_TRUE(m_generator.imageThumbnail(path, 96, 72).has_value());
    m_generator.stop();
    EXPECT_FALSE(m_generator.imageThumbnail(path, 96, 72).has_value());
    EXPECT_FALSE(m_generator.videoThumbnail(video, 96, 72).has_value());
    EXPECT_FALSE(m_generator.probeVideo(video).has_value());
    EXPECT_FALSE(m_generator.thumbnail(bgraFrame(4, 4, {0, 0, 255, 255}), 96, 72).has_value());
}

class FakeShaderRenderer final : public ShaderThumbnailRendering {
public:
    // Records each request and its calling thread under the lock, because the worker calls this
    // off the test thread. Returns a blue image of exactly the requested size.
    std::optional<QImage> renderShaderThumbnail(const fs::path& file, int width, int height) override
    {
        std::lock_guard lock(mutex);
        calls.push_back({file, width, height, std::this_thread::get_id()});
        QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::blue);
        return image;
    }

    struct Call {
        fs::path file;
        int width, height;
        std::thread::id thread;
    };
    std::mutex mutex;
    std::vector<Call> calls;
};

TEST_F(ThumbnailGeneratorTest, ShadersGoThroughTheRendererOnAWorker)
{
    const auto shader = m_dir / "wave.fs";
    std::ofstream(shader) << "void main() { gl_FragColor = vec4(1.0); }\n";
    EXPECT_FALSE(m_generator.shaderThumbnail(shader, 96, 72).has_value()) << "no renderer, no thumbnail";

    auto renderer = std::make_shared<FakeShaderRenderer>();
    auto executor = std::make_shared<ManualExecutor>();
    // The generator gets the fake renderer. The worker runs jobs on its own threads and posts the
    // results to the executor, which runs them only when drained here.
    ThumbnailWorker worker(std::make_shared<ThumbnailGenerator>(renderer), executor, 2);
    std::optional<FileThumbnailResult> result;
    worker.makeFileThumbnail(rendering::MediaAsset::shader(shader), [&](FileThumbnailResult r) { result = r; });
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // Drains until the callback fires or 20 s pass. drain returns how many tasks it ran, and
    // sleeping 1 ms when none ran keeps the loop from spinning.
    while (!result && std::chrono::steady_clock::now() < deadline) {
        if (executor->drain() == 0)
            std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(result && result->thumbnail);
    EXPECT_EQ(result->thumbnail->image().size(), QSize(96, 72));
    EXPECT_EQ(result->thumbnail->image().pixelColor(0, 0), QColor(Qt::blue));
    ASSERT_EQ(renderer->calls.size(), 1u);
    EXPECT_EQ(renderer->calls[0].file, shader);
    EXPECT_EQ(renderer->calls[0].width, 96);
    EXPECT_EQ(renderer->calls[0].height, 72);
    EXPECT_NE(renderer->calls[0].thread, std::this_thread::get_id());
}

}  // namespace
}  // namespace kel::library
