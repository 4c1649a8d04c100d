// bench-output-window: what showing the canvas in windows costs the render
// engine, per present mode, against offscreen targets of the same sizes.
// One engine on a QtGlContext for every case, a static 1920 × 1080 canvas
// (one image layer, the tier held at full, no tap).
//
//   bench-output-window [--seconds N]      (needs a display; see the Makefile)

#include "BenchSupport.h"
#include "platform/MainExecutor.h"
#include "platform/QtMainExecutor.h"
#include "platform/gfx/qt/QtGlContext.h"
#include "rendering/MetalOutputSurface.h"
#include "rendering/OffscreenSurfaceTarget.h"
#include "rendering/RenderEngine.h"
#include "rendering/ui/MetalOutputSurfaceWindow.h"
#include "support/rendering/RenderScenes.h"

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QOffscreenSurface>
#include <QPainter>
#include <QScreen>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace kel;
using namespace kel::rendering;
using Clock = std::chrono::steady_clock;
using bench::percentile;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// Runs the engine's performance callback inside the tick, on the render
// thread, where the engine's statistics may be read.
class InlineExecutor final : public MainExecutor {
public:
    // Because the work runs synchronously on whichever thread posts it, the performance callback
    // set in the constructor runs during the tick, so it takes m_mutex from the engine's side
    // while run() takes it from this thread.
    void post(std::function<void()> work) override { work(); }
};

// One output of a case: an offscreen target, with or without frame capture, or a window. Only
// windows use mode and fullScreen.
struct Output {
    enum Kind { offscreen, offscreenCapture, window } kind;
    int width;
    int height;
    WindowPresentMode mode = WindowPresentMode::copy;
    bool fullScreen = false;
};

// A paintP50 of -1 means no copy window reported paints, and it prints as "-". An empty baseline
// means the case has no ratio column.
struct CaseResult {
    std::string name;
    double fps = 0;
    double presentP50 = 0;
    double presentP95 = 0;
    double paintP50 = -1;  // copy windows only
    std::string baseline;  // the offscreen case it is compared with
};

class Bench {
public:
    // Every GL context the engine asks for is created on the one hidden m_offscreen surface. A
    // failed creation is printed and yields nullptr; main checks ready() before using the engine.
    explicit Bench(double seconds)
        : m_seconds(seconds)
    {
        // The format is set before create() because a QOffscreenSurface takes its format when it
        // is created.
        m_offscreen.setFormat(gfx::QtGlContext::surfaceFormat(0));
        m_offscreen.create();
        RenderEngine::Dependencies deps;
        deps.contextFactory = [this]() -> std::unique_ptr<gfx::GlContext> {
            try {
                return gfx::QtGlContext::create(m_offscreen);
            } catch (const std::exception& error) {
                std::fprintf(stderr, "bench-output-window: %s\n", error.what());
                return nullptr;
            }
        };
        deps.mainExecutor = std::make_shared<InlineExecutor>();
        deps.heldScaleTier = RenderScaleTier::full;
        m_engine = std::make_unique<RenderEngine>(std::move(deps));
        // The callback keeps only lastPresentMs and only while m_recording is set, so the frames
        // of warm-up and teardown never enter m_presentMs.
        RenderEngine* raw = m_engine.get();
        m_engine->setOnPerformanceUpdate([this, raw](const RenderPerformanceSnapshot&) {
            const auto s = raw->statistics();
            std::lock_guard lock(m_mutex);
            if (m_recording)
                m_presentMs.push_back(s.lastPresentMs);
        });
    }

    // renderer() dereferences metalDevice() without a check, so call it only after ready()
    // returned true.
    bool ready() const { return m_engine->metalDevice() != nullptr; }
    std::string renderer() const { return m_engine->metalDevice()->rendererName(); }

    // The logical size and the state are given before start(), so the first frames already render
    // one neutral image layer in l1 at kWidth × kHeight.
    void setCanvas(const std::filesystem::path& image)
    {
        RenderStateSnapshot snapshot;
        snapshot.master = test::neutralMaster();
        snapshot.layers[control::LayerID::l1] = test::neutralLayer(ImageFileSource{image});
        m_engine->setLogicalCanvasSize(kWidth, kHeight);
        m_engine->stateStore()->store(snapshot);
        m_engine->start();
    }

    // Attaches one surface per output, warms up for 2 s, samples for m_seconds, then detaches
    // everything, so the cases run one after another on the same engine.
    CaseResult run(const std::string& name, const std::vector<Output>& outputs)
    {
        std::vector<std::shared_ptr<MetalOutputSurface>> surfaces;
        std::vector<std::shared_ptr<OffscreenSurfaceTarget>> offscreenTargets;
        std::vector<std::unique_ptr<MetalOutputSurfaceWindow>> windows;
        for (const Output& output : outputs) {
            auto surface = std::make_shared<MetalOutputSurface>();
            surfaces.push_back(surface);
            if (output.kind == Output::window) {
                MetalOutputSurfaceWindow::Options options;
                options.forcedMode = output.mode;
                auto window =
                    std::make_unique<MetalOutputSurfaceWindow>(surface, m_engine->metalDevice(), m_executor, options);
                window->resize(output.width, output.height);
                if (output.fullScreen)
                    window->showFullScreen();
                else
                    window->show();
                windows.push_back(std::move(window));
            } else {
                auto target = std::make_shared<OffscreenSurfaceTarget>(
                    DrawableSize{static_cast<double>(output.width), static_cast<double>(output.height)});
                // Only offscreenCapture turns capture on, so the gap between the two offscreen
                // rows of a size is what capture costs.
                target->setCaptureFrames(output.kind == Output::offscreenCapture);
                surface->attach(target);
                offscreenTargets.push_back(target);
            }
            m_engine->attachOutputSurface(surface);
        }
        spin(2.0);  // windows mapped, framebuffers made, caches warm
        // Paint times gathered during warm-up are taken and thrown away, so only paints of the
        // measured span remain for paintP50.
        for (auto& window : windows)
            window->takePaintTimesMs();
        std::uint64_t before = 0;
        // Reading framesDelivered, clearing the samples and starting recording happen in one block
        // on the engine's queue, so no tick can fall between them.
        m_engine->queue().sync([&] {
            before = m_engine->statistics().framesDelivered;
            std::lock_guard lock(m_mutex);
            m_presentMs.clear();
            m_recording = true;
        });
        const auto start = Clock::now();
        spin(m_seconds);
        std::uint64_t after = 0;
        m_engine->queue().sync([&] {
            after = m_engine->statistics().framesDelivered;
            std::lock_guard lock(m_mutex);
            m_recording = false;
        });
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        CaseResult result;
        result.name = name;
        // For example, 300 frames delivered over 5.0 s of wall time gives 60.0 fps.
        result.fps = static_cast<double>(after - before) / elapsed;
        {
            std::lock_guard lock(m_mutex);
            // m_recording is already false, so the vector no longer grows while it is read.
            result.presentP50 = percentile(m_presentMs, 0.5);
            result.presentP95 = percentile(m_presentMs, 0.95);
        }
        std::vector<double> paints;
        // Only windows whose mode() is copy contribute paint times. With none, paintP50 keeps its
        // -1.
        for (auto& window : windows)
            if (window->mode() == WindowPresentMode::copy) {
                const auto times = window->takePaintTimesMs();
                paints.insert(paints.end(), times.begin(), times.end());
            }
        if (!paints.empty())
            result.paintP50 = percentile(paints, 0.5);
        // Surfaces are detached before their windows are destroyed. The 0.3 s of events that
        // follow let the teardown settle before the next case attaches new outputs.
        for (auto& surface : surfaces)
            m_engine->detachOutputSurface(surface);
        windows.clear();
        spin(0.3);
        return result;
    }

private:
    // Pumps Qt events on this thread for the given wall time, at most 5 ms per call, so windows
    // map and paint and work posted to m_executor runs.
    void spin(double seconds)
    {
        const auto end = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < end)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }

    double m_seconds;
    QOffscreenSurface m_offscreen;
    std::shared_ptr<QtMainExecutor> m_executor = std::make_shared<QtMainExecutor>();
    std::unique_ptr<RenderEngine> m_engine;
    std::mutex m_mutex;
    bool m_recording = false;
    std::vector<double> m_presentMs;
};

// Draws a blue still with a yellow rectangle over its middle half: at 1920 × 1080 the rectangle
// runs from (480, 270) and is 960 × 540. It is saved as still.png in the folder.
std::filesystem::path writeStill(const std::filesystem::path& folder)
{
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(40, 90, 200));
    QPainter painter(&image);
    painter.fillRect(kWidth / 4, kHeight / 4, kWidth / 2, kHeight / 2, QColor(230, 200, 40));
    painter.end();
    const auto path = folder / "still.png";
    image.save(QString::fromStdString(path.string()), "PNG");
    return path;
}

int usage()
{
    std::fprintf(stderr, "usage: bench-output-window [--seconds N]\n");
    return 2;
}

}  // namespace

// The only option is "--seconds N". Any other argument, a missing value or a value
// bench::secondsOption rejects ends with usage() and exit code 2.
int main(int argc, char** argv)
{
    double seconds = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg != "--seconds" || i + 1 >= argc)
            return usage();
        const auto value = bench::secondsOption(argv[++i]);
        if (!value)
            return usage();
        seconds = *value;
    }
    QApplication app(argc, argv);
    // folder is declared before bench, so it is destroyed after the engine and the still stays on
    // disk as long as the engine may read it.
    QTemporaryDir folder;
    Bench bench(seconds);
    if (!bench.ready()) {
        std::fprintf(stderr, "bench-output-window: no OpenGL context through Qt\n");
        return 1;
    }
    bench.setCanvas(writeStill(folder.path().toStdString()));
    std::printf("renderer: %s\n", bench.renderer().c_str());

    // The full-screen window of the last two cases takes the primary screen's size.
    const QSize screen = QGuiApplication::primaryScreen()->size();
    const auto copy = WindowPresentMode::copy;
    const auto swap = WindowPresentMode::swap;
    std::vector<CaseResult> results;
    std::map<std::string, double> baselines;
    // For each size, the plain offscreen case's present P50 becomes the baseline that both window
    // cases are divided by. The capture case gets no baseline and prints "-" as its ratio.
    for (const auto& [w, h] : {std::pair{960, 540}, std::pair{1920, 1080}}) {
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        results.push_back(bench.run("offscreen " + size, {{Output::offscreen, w, h}}));
        baselines[size] = results.back().presentP50;
        results.push_back(bench.run("offscreen+capture " + size, {{Output::offscreenCapture, w, h}}));
        results.push_back(bench.run("copy window " + size, {{Output::window, w, h, copy}}));
        results.back().baseline = size;
        results.push_back(bench.run("swap window " + size, {{Output::window, w, h, swap}}));
        results.back().baseline = size;
    }
    results.push_back(bench.run("two offscreen 960x540+1920x1080",
                                {{Output::offscreen, 960, 540}, {Output::offscreen, kWidth, kHeight}}));
    // "two" is the baseline of the two-window cases that follow.
    baselines["two"] = results.back().presentP50;
    for (const auto mode : {copy, swap}) {
        results.push_back(bench.run(std::string(mode == copy ? "copy" : "swap") + " output+full screen",
                                    {{Output::window, 960, 540, mode},
                                     {Output::window, screen.width(), screen.height(), mode, true}}));
        results.back().baseline = "two";
    }

    std::printf("%-34s %7s %10s %10s %10s %8s\n", "case", "fps", "present50", "present95", "paint50", "ratio");
    for (const CaseResult& r : results) {
        // For example, a present P50 of 3.0 against a baseline of 2.0 gives to_string "1.500000",
        // cut to five characters as "1.500". A value of 123.456 would print as "123.4".
        const double base = r.baseline.empty() ? 0 : baselines[r.baseline];
        std::printf("%-34s %7.1f %10.2f %10.2f %10s %8s\n", r.name.c_str(), r.fps, r.presentP50, r.presentP95,
                    r.paintP50 < 0 ? "-" : std::to_string(r.paintP50).substr(0, 5).c_str(),
                    base > 0 ? std::to_string(r.presentP50 / base).substr(0, 5).c_str() : "-");
    }
    return 0;
}
