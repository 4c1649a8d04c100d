// bench-source-preview [--frames N]
//
// What one source preview costs the GUI thread per frame, headless on EGL
// surfaceless. The reference is a plain copy pass of a new 1920 × 1080 BGRA
// frame into a 1920 × 1080 RGBA8 target (upload included). Then the preview's
// own drawing into 584 × 328, read back into the buffer the view paints, of
// (a) a new 1920 × 1080 BGRA frame each time, (b) a new 1920 × 1080 UYVY
// frame each time, (c) the same BGRA frame again (its upload cached). Median
// and 95th percentile in ms, and the ratio of the medians to the reference.
// Not part of the test run.

#include "BenchSupport.h"
#include "platform/PixelBuffer.h"
#include "platform/gfx/EglSurfacelessContext.h"
#include "platform/gfx/GlError.h"
#include "platform/gfx/OffscreenTarget.h"
#include "platform/gfx/Renderer.h"
#include "streams/config/SourcePreviewContext.h"

#include <epoxy/gl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace kel;

constexpr int kFrameWidth = 1920;
constexpr int kFrameHeight = 1080;
constexpr int kPreviewWidth = 584;
constexpr int kPreviewHeight = 328;
constexpr int kWarmUp = 10;
// More distinct frames than the renderer's upload cache remembers, so each
// use of one is a new upload.
constexpr int kDistinctFrames = 12;

std::vector<std::shared_ptr<const PixelBuffer>> makeFrames(PixelFormat format)
{
    std::vector<std::shared_ptr<const PixelBuffer>> frames;
    for (int i = 0; i < kDistinctFrames; ++i) {
        auto buffer = PixelBuffer::make(format, kFrameWidth, kFrameHeight);
        for (int y = 0; y < kFrameHeight; ++y) {
            std::uint8_t* row = buffer->row(y);
            const std::size_t bytes = PixelBuffer::minimumBytesPerRow(format, kFrameWidth);
            for (std::size_t x = 0; x < bytes; ++x)
                row[x] = static_cast<std::uint8_t>((x + static_cast<std::size_t>(y) + 37u * static_cast<unsigned>(i)) & 0xff);
        }
        frames.push_back(std::move(*buffer).publish());
    }
    return frames;
}

struct Figures {
    double median = 0;
    double p95 = 0;
};

Figures measure(int frames, const std::function<void(int)>& work)
{
    for (int i = 0; i < kWarmUp; ++i)
        work(i);
    std::vector<double> samples;
    samples.reserve(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work(i);
        samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return {bench::percentile(samples, 0.5), bench::percentile(samples, 0.95)};
}

int usage()
{
    std::fprintf(stderr, "usage: bench-source-preview [--frames N]   (N from 1 to 100000, default 300)\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    int frames = 300;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--frames" && i + 1 < argc) {
            char* end = nullptr;
            const long value = std::strtol(argv[++i], &end, 10);
            if (!end || *end != '\0' || value < 1 || value > 100000)
                return usage();
            frames = static_cast<int>(value);
        } else {
            return usage();
        }
    }

    std::unique_ptr<gfx::EglSurfacelessContext> context;
    try {
        context = gfx::EglSurfacelessContext::create();
    } catch (const gfx::GlError& error) {
        std::fprintf(stderr, "bench-source-preview: no GL context: %s\n", error.what());
        return 1;
    }
    context->doneCurrent();
    streams::SourcePreviewContext* preview = streams::SourcePreviewContext::shared();
    if (!preview) {
        std::fprintf(stderr, "bench-source-preview: no preview context (see the log line above)\n");
        return 1;
    }

    const auto bgra = makeFrames(PixelFormat::bgra8);
    const auto uyvy = makeFrames(PixelFormat::uyvy);

    Figures reference;
    context->makeCurrent();
    {
        gfx::Renderer renderer(*context);
        const auto target = gfx::OffscreenTarget::create(*context, kFrameWidth, kFrameHeight);
        reference = measure(frames, [&](int i) {
            const auto& frame = bgra[static_cast<std::size_t>(i % kDistinctFrames)];
            renderer.render(gfx::Image::fromPixelBuffer(frame), {0, 0, kFrameWidth, kFrameHeight}, target.target());
            glFinish();
        });
    }
    // The renderer and its target go while their context is current.
    context->doneCurrent();

    const auto previewOf = [&](const std::vector<std::shared_ptr<const PixelBuffer>>& source, bool same) {
        streams::SourcePreviewTarget target;
        std::shared_ptr<const PixelBuffer> shown;
        int failed = 0;
        const Figures figures = measure(frames, [&](int i) {
            const auto& frame = source[same ? 0 : static_cast<std::size_t>(i % kDistinctFrames)];
            auto picture = preview->draw(frame, kPreviewWidth, kPreviewHeight, target);
            if (!picture)
                ++failed;
            // As the view does: the new picture replaces the shown one.
            shown = std::move(picture);
        });
        if (failed > 0)
            std::fprintf(stderr, "bench-source-preview: %d preview frames were not drawn\n", failed);
        return figures;
    };
    const Figures a = previewOf(bgra, false);
    const Figures b = previewOf(uyvy, false);
    const Figures c = previewOf(bgra, true);
    streams::SourcePreviewContext::releaseShared();

    std::printf("renderer: %s\n", context->rendererName().c_str());
    std::printf("reference  copy of a new 1920x1080 BGRA frame into 1920x1080  median %.3f ms\n", reference.median);
    const auto line = [&](const char* what, const Figures& f, double goal) {
        std::printf("%-44s median %.3f ms  p95 %.3f ms  %.2fx reference (goal at most %.2fx)\n", what, f.median,
                    f.p95, f.median / reference.median, goal);
    };
    line("(a) preview 584x328, new BGRA frame", a, 0.8);
    line("(b) preview 584x328, new UYVY frame", b, 1.2);
    line("(c) preview 584x328, same BGRA frame", c, 0.25);
    return 0;
}
