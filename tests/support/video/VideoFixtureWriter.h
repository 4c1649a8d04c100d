#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kel::test {

// An 8-bit RGB or RGBA image, rows top first, tightly packed.
struct RgbImage {
    int width = 0;
    int height = 0;
    bool alpha = false;
    std::vector<std::uint8_t> pixels;

    RgbImage(int w, int h, bool withAlpha = false);
    void set(int x, int y, std::array<std::uint8_t, 4> rgba);
    void fill(std::array<std::uint8_t, 4> rgba);
};

// An 8-bit 4:2:0 picture: full-size luma, half-size chroma planes.
struct YuvImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> y, u, v;

    YuvImage(int w, int h);
    // Sets the 2 × 2-aligned rectangle [x0, x1) × [y0, y1).
    void fillRect(int x0, int y0, int x1, int y1, std::uint8_t luma, std::uint8_t cb, std::uint8_t cr);
};

// Writes the video fixtures of the test suite with libavcodec and
// libavformat, so the tests need no command-line tool and control every
// pixel. Every method throws std::runtime_error on failure.
class VideoFixtureWriter {
public:
    // PNG frames (lossless RGB, or RGBA when the images have alpha) in a
    // QuickTime file. `faststart` puts the index before the data.
    static void writePngMov(const std::filesystem::path& path, const std::vector<RgbImage>& frames, int fps = 30,
                            bool faststart = false);

    struct H264Options {
        int fps = 30;
        int gop = 10;
        int bFrames = 2;
        // 0 is lossless; x264 then makes no B-frames, so clips that need
        // them use 1 (flat pictures still come back within one level).
        int qp = 0;
        int colorSpace = 2;  // AVCOL_SPC_UNSPECIFIED
        int colorRange = 0;  // AVCOL_RANGE_UNSPECIFIED
        std::string container = "mp4";
        // Degrees handed to av_display_rotation_set for the stream's display
        // matrix; none at 0. The QuickTime muxer and demuxer of FFmpeg 5
        // give the angle back negated: 90 reads back as -90.
        double displayRotation = 0.0;
        // The pixel aspect ratio num:den; none when num is 0.
        int sampleAspectNum = 0;
        int sampleAspectDen = 1;
    };
    // libx264 at the given qp, yuv420p, tags set on the codec context.
    static void writeH264(const std::filesystem::path& path, const std::vector<YuvImage>& frames,
                          const H264Options& options);

    // A still PNG image file (not a movie).
    static void writePngImage(const std::filesystem::path& path, const RgbImage& image);
    // A QuickTime file holding only PCM audio; with cover art, an MP4 file
    // holding AAC audio and a cover picture.
    static void writeAudioOnlyMov(const std::filesystem::path& path, bool withCoverArt = false);
    // MPEG-2 video in an MPEG transport stream (a playlist's segment).
    static void writeMpegTs(const std::filesystem::path& path);
    // Copies the first `bytes` of `from` to `to`.
    static void writeTruncatedCopy(const std::filesystem::path& from, const std::filesystem::path& to,
                                   std::uintmax_t bytes);
    // Replaces every occurrence of a four-byte code in a file (to make a
    // codec unknown to the decoder). Returns how many it replaced.
    static int replaceFourCC(const std::filesystem::path& path, const std::string& from, const std::string& to);
    static void writeText(const std::filesystem::path& path, const std::string& text);

    // The count clips: frame i grey level `step` × i, the top two rows red.
    static std::vector<RgbImage> countFrames(int width, int height, int count, int step);
    // Frame 0 red in its top `redRows` rows (even) and green below, every
    // later frame blue; BT.601 video range. Shows which frame a thumbnail
    // took and which way up it is.
    static std::vector<YuvImage> firstFrameMarkedFrames(int width, int height, int count, int redRows);
};

// YUV of an RGB colour with the BT.601 or BT.709 matrix, in video or full range.
struct YuvTriple {
    std::uint8_t y, u, v;
};
YuvTriple rgbToYuv(std::array<std::uint8_t, 3> rgb, bool bt709, bool fullRange);

}  // namespace kel::test
