// bench-compositor [--iterations N]
//
// Times the layer compositor on a headless GL context at 1920 × 1080: per
// scenario the median and 95th percentile of compose + renderToTexture +
// glFinish, the GL passes per composition and the programs compiled while
// timing (which must be 0). Inputs are four synthetic stills loaded through
// the image cache before timing. Not part of the test run.

#include "platform/WorkerPool.h"
#include "platform/gfx/EglSurfacelessContext.h"
#include "platform/gfx/GlError.h"
#include "platform/gfx/Renderer.h"
#include "rendering/LayerCompositor.h"
#include "support/rendering/RenderScenes.h"

#include <QImage>
#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kel;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
// Warm-up calls are never timed, but the scenario loop counts them when it divides the pass total.
constexpr int kWarmUp = 20;

// A gradient plus noise, different for each layer.
std::filesystem::path writeStill(const std::filesystem::path& folder, int index)
{
    // Four bytes per pixel in R, G, B, A order, written row by row through scanLine.
    QImage image(kWidth, kHeight, QImage::Format_RGBA8888);
    // Seeding with index + 1 makes each still the same on every run and different from the other
    // layers.
    std::mt19937 random(static_cast<unsigned>(index) + 1);
    std::uniform_int_distribution<int> noise(-24, 24);
    for (int y = 0; y < kHeight; ++y) {
        auto* row = image.scanLine(y);
        for (int x = 0; x < kWidth; ++x) {
            // Three ramps: horizontal, vertical and a diagonal that wraps at 256 and shifts by 300
            // per layer; at x = 960, the first gives 960 × 255 / 1920 = 127.
            const int base[3] = {x * 255 / kWidth, y * 255 / kHeight, (x + y + index * 300) % 256};
            for (int c = 0; c < 3; ++c)
                row[x * 4 + c] = static_cast<uchar>(std::clamp(base[(c + index) % 3] + noise(random), 0, 255));
            row[x * 4 + 3] = 255;
        }
    }
    const auto path = folder / ("still-" + std::to_string(index) + ".png");
    image.save(QString::fromStdString(path.string()), "png", 100);
    return path;
}

// Requires at least four stills, read by index; filtered snapshots take the test helper's filters
// and then set the same blur radius on every layer, while unfiltered ones use the neutral master
// and neutral layers keyed by the first four layer IDs.
rendering::RenderStateSnapshot scenario(const std::vector<std::filesystem::path>& stills, bool filtered,
                                        double blur)
{
    std::array<rendering::LayerSourceReference, 4> sources;
    for (std::size_t i = 0; i < sources.size(); ++i)
        sources[i] = rendering::ImageFileSource{stills[i]};
    if (filtered) {
        auto snapshot = test::filteredFourLayerSnapshot(sources);
        for (auto& [id, state] : snapshot.layers)
            state.blurRadius = blur;
        return snapshot;
    }
    rendering::RenderStateSnapshot snapshot;
    snapshot.master = test::neutralMaster();
    for (std::size_t i = 0; i < sources.size(); ++i)
        snapshot.layers[control::kLayerIDs[i]] = test::neutralLayer(sources[i]);
    return snapshot;
}

double percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    // The index is truncated: with 200 samples, 0.95 × 199 = 189.05 selects the 190th smallest
    // value; the copied vector keeps the caller's order.
    const auto index = static_cast<std::size_t>(std::clamp(fraction * (values.size() - 1), 0.0, double(values.size() - 1)));
    return values[index];
}

// Runs kWarmUp untimed calls, then returns the wall time of each timed call in milliseconds, in
// call order.
template <typename F>
std::vector<double> time(int iterations, F&& work)
{
    for (int i = 0; i < kWarmUp; ++i)
        work();
    std::vector<double> samples;
    samples.reserve(static_cast<std::size_t>(iterations));
    for (int i = 0; i < iterations; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return samples;
}

}  // namespace

int main(int argc, char** argv)
{
    int iterations = 200;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--iterations" && i + 1 < argc) {
            // atoi yields 0 for text that is not a number, and the floor of 1 keeps percentile
            // from receiving an empty vector; any other argument, or --iterations with no value,
            // prints the usage and exits with 2.
            iterations = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: bench-compositor [--iterations N]\n");
            return 2;
        }
    }

    std::unique_ptr<gfx::EglSurfacelessContext> context;
    try {
        // Creation failure is reported by throwing GlError, which ends the run with status 1.
        context = gfx::EglSurfacelessContext::create();
    } catch (const gfx::GlError& error) {
        std::fprintf(stderr, "bench-compositor: %s\n", error.what());
        return 1;
    }
    // The process ID in the folder name keeps runs on the same machine from sharing stills.
    const auto folder = std::filesystem::temp_directory_path() / ("bench-compositor-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::vector<std::filesystem::path> stills;
    for (int i = 0; i < 4; ++i)
        stills.push_back(writeStill(folder, i));

    // Echoed only when the variable is set, so the results can be compared across thread settings.
    const char* threads = std::getenv("LP_NUM_THREADS");
    std::printf("renderer: %s  cores: %u%s%s  canvas: %dx%d  iterations: %d\n", context->rendererName().c_str(),
                std::thread::hardware_concurrency(), threads ? "  LP_NUM_THREADS: " : "", threads ? threads : "",
                kWidth, kHeight, iterations);
    {
        // The block ends before the folder is removed, and the context, declared outside it,
        // outlives the renderer and compositor.
        gfx::Renderer renderer(*context);
        SteadyMediaClock clock;
        WorkerPool pictureDecoding("bench.pictures");
        rendering::LayerCompositor compositor(renderer, clock, pictureDecoding);
        const gfx::Rect bounds{0, 0, kWidth, kHeight};

        // Decoded and uploaded before any timing: a first composition only
        // starts the decodes.
        compositor.composeWithPictures(scenario(stills, false, 0), kWidth, kHeight, 0, std::chrono::minutes(1));

        // The floor: one full-canvas pass with a single bilinear fetch.
        const gfx::Image still = compositor.imageCache().image(stills[0]);
        const auto copy = time(iterations, [&] {
            renderer.renderToTexture(still, bounds);
            glFinish();
        });
        // The copy median is the denominator of the x_copy_pass column.
        const double copyMedian = percentile(copy, 0.5);
        std::printf("bare copy pass: %.2f ms median\n", copyMedian);

        struct Scenario {
            const char* name;
            rendering::RenderStateSnapshot snapshot;
        };
        const Scenario scenarios[] = {
            {"neutral-4", scenario(stills, false, 0)},
            {"filtered-4", scenario(stills, true, 0)},
            {"filtered-4-blur20", scenario(stills, true, 20)},
        };
        std::printf("%-20s %9s %7s %7s %18s %14s\n", "scenario", "median_ms", "p95_ms", "passes", "programs_compiled",
                    "x_copy_pass");
        // Each scenario gets kWarmUp untimed compositions here and kWarmUp more inside time, so
        // programs compiled on a scenario's first use are counted before the before snapshot.
        for (const auto& s : scenarios) {
            auto once = [&] {
                renderer.renderToTexture(compositor.compose(s.snapshot, kWidth, kHeight, 0), bounds);
                glFinish();
            };
            for (int i = 0; i < kWarmUp; ++i)
                once();
            const auto before = renderer.stats();
            const auto samples = time(iterations, once);
            const auto after = renderer.stats();
            // The stats window holds time's warm-up calls as well: with 200 iterations it spans
            // 220 compositions, hence the divisor.
            const double passes = double(after.passes - before.passes) / (iterations + kWarmUp);
            const double median = percentile(samples, 0.5);
            std::printf("%-20s %9.2f %7.2f %7.2g %18llu %14.2f\n", s.name, median, percentile(samples, 0.95), passes,
                        static_cast<unsigned long long>(after.programsCompiled - before.programsCompiled),
                        median / copyMedian);
        }
    }
    std::filesystem::remove_all(folder);
    return 0;
}
