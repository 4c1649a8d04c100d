#pragma once

#include "platform/MainExecutor.h"
#include "platform/MediaClock.h"
#include "platform/gfx/EglSurfacelessContext.h"
#include "rendering/CanvasComposer.h"
#include "rendering/MetalOutputSurface.h"
#include "rendering/OffscreenSurfaceTarget.h"
#include "rendering/RenderEngine.h"
#include "rendering/model/LayerFrameSources.h"
#include "support/RecordingFrameTap.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kel::test {

constexpr std::array<int, 3> kBlack{0, 0, 0};
constexpr std::array<int, 3> kWhite{255, 255, 255};
constexpr std::array<int, 3> kRed{255, 0, 0};
constexpr std::array<int, 3> kGreen{0, 255, 0};
constexpr std::array<int, 3> kBlue{0, 0, 255};

// A stopwatch whose every reading is 40 ms after the one before, so each
// frame measures 40 ms of compose and 40 ms of present time: overloaded.
std::function<double()> slowStopwatch();

// A picture recipe of a given size (pixels), origin at the bottom left.
using Picture = std::function<gfx::Image(double width, double height)>;

gfx::Image solid(gfx::Color color, double width, double height);
// Red over the top half, blue over the bottom half.
gfx::Image redTopBlueBottom(double width, double height);

// A compositor stand-in: counts calls, records sizes and times, and returns
// a known picture (white unless changed). The compositors it makes share its
// record, so one left on a render thread that outlives the spy stays valid.
class SpyComposer {
public:
    struct Call {
        double width = 0;
        double height = 0;
        double time = 0;
    };
    std::vector<Call> calls() const;
    std::size_t callCount() const;
    void setPicture(Picture picture);
    void setYieldsNothing(bool nothing);
    // The factory the engine runs on its render thread.
    rendering::RenderEngine::ComposerFactory factory();

private:
    class Forwarder;
    struct Record {
        gfx::Image compose(double width, double height, double time);
        mutable std::mutex mutex;
        std::vector<Call> calls;
        Picture picture;
        bool nothing = false;
    };
    std::shared_ptr<Record> m_record = std::make_shared<Record>();
};

// A shader source of one flat colour at the requested size; records each
// call's time and size.
class FakeShaderSource final : public rendering::ShaderFrameSource {
public:
    explicit FakeShaderSource(gfx::Color color, bool yieldsNothing = false);
    gfx::Image renderFrame(double time, double width, double height) noexcept override;
    std::vector<SpyComposer::Call> calls() const;

private:
    gfx::Color m_color;
    bool m_nothing;
    mutable std::mutex m_mutex;
    std::vector<SpyComposer::Call> m_calls;
};

// One engine on a headless context with the spy compositor, a manual media
// clock and a manual main executor. Tests drive the tick through the queue.
class EngineFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Made on first use; options may be changed before.
    rendering::RenderEngine& engine();
    // Stops the engine, waiting for the render thread as long as the hang
    // guard allows rather than the second the application quits within: on
    // a loaded machine releasing the context can take longer, and a render
    // thread left running would meet the test process's exit, which tears
    // the GL platform down under it.
    void destroyEngine();
    void tick(int count = 1);
    rendering::RenderEngine::Statistics stats();
    // Stores a snapshot (neutral unless given) with the next version.
    void storeSnapshot(rendering::RenderStateSnapshot snapshot = {});

    struct Output {
        std::shared_ptr<rendering::MetalOutputSurface> surface;
        std::shared_ptr<rendering::OffscreenSurfaceTarget> target;
    };
    // A surface with an offscreen target of w × h that captures its frames,
    // attached to the engine. The fixture keeps it alive unless `keep` is
    // false.
    Output attachOutput(double width, double height, bool keep = true);

    // A recording tap keeping the newest `keepNewest` buffers, attached on
    // the render queue as the stream output does.
    std::shared_ptr<RecordingFrameTap> attachTap(std::size_t keepNewest = 1);

    // BGRA pixel (x, y), y counted from the top row, as 0..255 RGBA.
    static std::array<int, 4> pixel(const PixelBuffer& buffer, int x, int y);
    static bool isColor(const PixelBuffer& buffer, int x, int y, std::array<int, 3> rgb, int tolerance = 3);

    std::shared_ptr<ManualMediaClock> m_clock = std::make_shared<ManualMediaClock>(100.0);
    std::shared_ptr<ManualExecutor> m_main = std::make_shared<ManualExecutor>();
    SpyComposer m_spy;
    rendering::RenderEngine::ComposerFactory m_composerFactory;  // null: the spy
    std::function<double()> m_stopwatch;  // null: steady clock
    std::optional<rendering::RenderScaleTier> m_heldScaleTier;  // null: the tier follows the timings
    std::shared_ptr<DeferredRelease> m_deferredRelease;  // null: the engine drops references itself
    rendering::RenderEngine::ContextFactory m_contextFactory = [] { return gfx::EglSurfacelessContext::create(); };
    std::unique_ptr<rendering::RenderEngine> m_engine;
    std::vector<Output> m_outputs;
};

}  // namespace kel::test
