#include "shaders/vet/VetFrameCost.h"

#include "platform/UsableCores.h"
#include "shaders/render/ShaderFrameValues.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace kel::shaders::VetFrameCost {

namespace {

// Below this a probe's time is mostly the draw's fixed cost, whatever the
// projection says: under load and a sanitizer a draw of a few pixels took
// 5 ms, which projected per pixel refused an ordinary shader.
constexpr double kLimitFloorMicros = 10000;

// A probe side is never cut below this (nor past the canvas): a probe of a
// few pixels measures the draw's fixed cost, not the shader's.
constexpr int kSmallProbeMinSide = 32;
constexpr int kLargeProbeMinSide = 128;

std::uint32_t side(int canvas, int divisor, int minSide)
{
    const int divided = (canvas + divisor / 2) / divisor;
    return static_cast<std::uint32_t>(
        std::clamp(std::max(divided, std::min(canvas, minSide)), 1, int(ShaderVetProtocol::kMaxSide)));
}

double pixels(const HelperProbe& probe)
{
    return double(probe.width) * double(probe.height);
}

}  // namespace

std::vector<HelperProbe> plan(int canvasWidth, int canvasHeight, std::chrono::milliseconds budget, int parallelism,
                              std::chrono::system_clock::time_point wallClock)
{
    canvasWidth = std::max(canvasWidth, 1);
    canvasHeight = std::max(canvasHeight, 1);
    const double canvasPixels = double(canvasWidth) * double(canvasHeight);
    const auto probe = [&](int divisor, int minSide, double time, double delta, std::int32_t frame) {
        HelperProbe p;
        p.width = side(canvasWidth, divisor, minSide);
        p.height = side(canvasHeight, divisor, minSide);
        p.frame = makeUniformBlock(time, delta, frame, p.width, p.height, wallClock);
        const double limit = 2.0 * double(budget.count()) * 1000.0 * std::max(parallelism, 1) * pixels(p) / canvasPixels;
        p.limitMicros = static_cast<std::uint32_t>(std::clamp(limit, kLimitFloorMicros, 4.0e9));
        return p;
    };
    // 1/32 and 1/8 of the canvas's sides: 60 × 34 and 240 × 135 at 1080p;
    // on a small canvas at least 32 and 128 pixels a side.
    return {probe(32, kSmallProbeMinSide, 0.0, 0.0, 0), probe(8, kLargeProbeMinSide, 0.0, 0.0, 0),
            probe(8, kLargeProbeMinSide, 1.0, 1.0 / 30.0, 30)};
}

std::optional<long long> leastOfDraws(std::uint32_t limitMicros, const std::function<long long()>& timedDraw)
{
    const long long limit = limitMicros;
    long long least = timedDraw();
    if (least < 0)
        return std::nullopt;
    if (least > 8 * limit)
        return least;
    for (int draws = 1; draws < 3 && (draws < 2 || least > limit); ++draws) {
        const long long micros = timedDraw();
        if (micros < 0)
            return std::nullopt;
        least = std::min(least, micros);
    }
    return least;
}

double projectMillis(std::span<const HelperProbe> probes, std::span<const std::uint32_t> micros, int canvasWidth,
                     int canvasHeight, int parallelism)
{
    const std::size_t drawn = std::min(probes.size(), micros.size());
    if (drawn == 0)
        return 0;
    const double canvasPixels = double(std::max(canvasWidth, 1)) * double(std::max(canvasHeight, 1));
    const double threads = std::max(parallelism, 1);
    // Per probe size, the costlier of its times (time 0 or later).
    const HelperProbe& small = probes[0];
    const double smallMicros = micros[0];
    double largeMicros = -1;
    const HelperProbe* large = nullptr;
    for (std::size_t i = 1; i < drawn; ++i) {
        if (pixels(probes[i]) <= pixels(small))
            continue;
        if (!large || pixels(probes[i]) == pixels(*large)) {
            large = &probes[i];
            largeMicros = std::max(largeMicros, double(micros[i]));
        }
    }
    double singleThreadMicros;
    if (!large) {
        // One size only (the first probe ran over its limit, or the canvas
        // is so small both sizes are the same): all of its time per pixel.
        double worst = smallMicros;
        for (std::size_t i = 1; i < drawn; ++i)
            worst = std::max(worst, double(micros[i]));
        singleThreadMicros = worst * canvasPixels / pixels(small);
    } else {
        // cost = fixed + perPixel × pixels through the two sizes; the fixed
        // part is the draw's own and does not grow with the canvas.
        const double perPixel = std::max(0.0, (largeMicros - smallMicros) / (pixels(*large) - pixels(small)));
        const double fixed = std::max(0.0, largeMicros - perPixel * pixels(*large));
        singleThreadMicros = fixed + perPixel * canvasPixels;
    }
    return singleThreadMicros / threads / 1000.0;
}

int renderParallelism()
{
    if (const char* set = std::getenv("LP_NUM_THREADS"); set && *set) {
        const long threads = std::strtol(set, nullptr, 10);
        return static_cast<int>(std::clamp(threads, 1L, 64L));
    }
    // The cores this process may run on (a host inherits them), not the
    // machine's: on two cores of eight a frame costs four times as long.
    return std::clamp(usableCores(), 1, 8);
}

std::string aboutMillis(double projectedMillis)
{
    const long rounded = std::lround(projectedMillis / 10.0) * 10;
    return "about " + std::to_string(std::max(rounded, 10L)) + " ms";
}

std::string overBudgetMessage(double projectedMillis, int canvasWidth, int canvasHeight,
                              std::chrono::milliseconds budget)
{
    return "The shader is too slow for the output: a " + std::to_string(canvasWidth) + " × " +
           std::to_string(canvasHeight) + " frame would take " + aboutMillis(projectedMillis) +
           ", more than the " + std::to_string(budget.count()) +
           " ms a shader layer may take. Lower its loop counts or the input values that drive them, or simplify it.";
}

}  // namespace kel::shaders::VetFrameCost
