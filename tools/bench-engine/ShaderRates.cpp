/*
 * Builds the S5 shader texts and run list, and the tap that reads them back. bandShader writes an
 * ISF fragment shader that draws only in its third of the canvas and stores the frame index in red
 * (low byte) and green (high byte). ShaderRateTap samples each band's centre on the middle row of
 * every delivered BGRA frame and counts a new frame whenever that number changes. restart zeroes
 * the counts after warm-up; bands() and frames() copy under the same mutex submitFrame holds.
 */
#include "ShaderRates.h"

#include "platform/PixelBuffer.h"

#include <fmt/format.h>

#include <algorithm>

namespace kel::bench {

namespace {

constexpr int kBands = 3;

}  // namespace

// Doubled braces are fmt escapes for literal braces. With three bands, band 1 draws where floor(x
// × 3) is 1, that is x in [1/3, 2/3); elsewhere it writes transparent black.
std::string bandShader(int band, int steps, bool everyOtherFrame)
{
    // The loop's result reaches the colour (a thousandth of it), so it is
    // not optimised away; the frame number is the red and green.
    return fmt::format(R"(/*{{ "ISFVSN": "2" }}*/
void main() {{
    if (floor(isf_FragNormCoord.x * {bands}.0) != {band}.0) {{ gl_FragColor = vec4(0.0); return; }}
    float n = {everyOther} ? (mod(float(FRAMEINDEX), 2.0) < 0.5 ? {steps}.0 : 0.0) : {steps}.0;
    float x = 0.0;
    for (float i = 0.0; i < n; i += 1.0) {{ x += sin(x + i * 0.001 + TIME); }}
    float f = float(FRAMEINDEX);
    gl_FragColor = vec4(mod(f, 256.0) / 255.0, mod(floor(f / 256.0), 256.0) / 255.0, 0.5 + fract(x) * 0.001, 1.0);
}}
)",
                       fmt::arg("bands", kBands), fmt::arg("band", band), fmt::arg("steps", steps),
                       fmt::arg("everyOther", everyOtherFrame ? "true" : "false"));
}

// The quiet runs are repeated with busyMachine set and " + stress-ng" appended, so ten runs in
// all, quiet ones first.
std::vector<S5Run> s5Runs()
{
    // Loop steps for about 10, 40, 120 and 170 ms a frame in a band of the
    // medium tier's canvas on an 8-core machine with the software
    // rasteriser; the benchmark prints what each host really took.
    const int cheap = 30, forty = 120, dear = 360, dearer = 520;
    std::vector<S5Run> quiet = {
        {"S5 ~10 ms alone", {bandShader(0, cheap)}},
        {"S5 ~40 ms alone", {bandShader(0, forty)}},
        {"S5 ~120 ms alone", {bandShader(0, dear)}},
        {"S5 cheap beside ~170 ms", {bandShader(0, cheap), bandShader(1, dearer)}},
        {"S5 cheap beside dear every other frame", {bandShader(0, cheap), bandShader(1, 2 * dearer, true)}},
    };
    std::vector<S5Run> runs = quiet;
    // Taken by value so the quiet list stays unchanged while the copies are renamed.
    for (S5Run run : quiet) {
        run.name += " + stress-ng";
        run.busyMachine = true;
        runs.push_back(std::move(run));
    }
    return runs;
}

// −1 matches no value read from two bytes (0 to 65535), so each band's first frame counts as new.
ShaderRateTap::ShaderRateTap(int bands)
    : m_bands(static_cast<std::size_t>(bands))
    , m_lastValue(static_cast<std::size_t>(bands), -1)
    , m_lastChange(static_cast<std::size_t>(bands), std::chrono::steady_clock::now())
{
}

void ShaderRateTap::submitFrame(std::shared_ptr<const PixelBuffer> frame, std::int32_t, std::int32_t)
{
    if (!frame || frame->format() != PixelFormat::bgra8)
        return;
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(m_mutex);
    ++m_frames;
    const int y = frame->height() / 2;
    for (std::size_t band = 0; band < m_bands.size(); ++band) {
        // The band's centre uses kBands, the shader's three bands: band 1 of a 1920-wide frame is
        // sampled at x 960.
        const int x = static_cast<int>((static_cast<double>(band) + 0.5) / kBands * frame->width());
        const std::uint8_t* pixel = frame->row(y) + static_cast<std::size_t>(x) * 4;
        // In BGRA, byte 2 is red and byte 1 green: frame 300 is red 44, green 1, read back as 44 +
        // 256 = 300.
        const int value = pixel[2] | (pixel[1] << 8);  // red and green: the frame number
        if (value == m_lastValue[band])
            continue;
        m_lastValue[band] = value;
        ++m_bands[band].newFrames;
        // The first change is timed from restart or construction, so a band that starts still
        // counts that time too.
        m_bands[band].longestStillSeconds = std::max(
            m_bands[band].longestStillSeconds, std::chrono::duration<double>(now - m_lastChange[band]).count());
        m_lastChange[band] = now;
    }
}

void ShaderRateTap::restart()
{
    std::lock_guard lock(m_mutex);
    const auto now = std::chrono::steady_clock::now();
    for (std::size_t band = 0; band < m_bands.size(); ++band) {
        m_bands[band] = {};
        m_lastChange[band] = now;
    }
    m_frames = 0;
}

std::vector<ShaderRateTap::Band> ShaderRateTap::bands() const
{
    std::lock_guard lock(m_mutex);
    return m_bands;
}

long ShaderRateTap::frames() const
{
    std::lock_guard lock(m_mutex);
    return m_frames;
}

}  // namespace kel::bench
