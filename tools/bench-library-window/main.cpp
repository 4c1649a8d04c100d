// Times the Library window's grid: cold and warm frames for an empty and a
// full library, one changed slot and a burst of 255 changes. A frame is one
// scroll step followed by rendering the grid's viewport into an image, which
// is what the window does on screen minus the compositor.
#include "control/model/LayerControlModel.h"
#include "library/LibraryLayerStatus.h"
#include "library/LibraryStore.h"
#include "library/ui/LibraryGridView.h"
#include "library/ui/LibrarySlotActions.h"
#include "library/ui/LibrarySlotModel.h"
#include "library/ui/LibraryTileCache.h"
#include "platform/MainTimer.h"
#include "streams/model/NDISourceDiscovery.h"
#include "streams/model/OMTSourceDiscovery.h"
#include "BenchSupport.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollBar>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

namespace {

using namespace std::chrono_literals;
using kel::control::LayerChannel;
using kel::control::LayerControlModel;
using kel::control::LayerID;
using kel::library::LibraryGridView;
using kel::library::LibraryLayerStatus;
using kel::library::LibrarySlotModel;
using kel::library::LibraryStore;
using kel::library::Thumbnail;
using kel::rendering::MediaAsset;
using Clock = std::chrono::steady_clock;

// Sample counts per measure; medians and 95th percentiles are taken over them.
constexpr int kColdFrames = 50;
constexpr int kWarmFrames = 200;
constexpr int kOneSlotRuns = 30;
constexpr int kBurstRuns = 10;

// Slot actions that do nothing, so the grid can be built with no application behind it.
class NoActions final : public kel::library::LibrarySlotActions {
public:
    void importFiles(std::vector<std::filesystem::path>, int) override {}
    void swapSlots(int, int) override {}
    void clearSlot(int) override {}
    void requestClearAll() override {}
    void editShader(int) override {}
    void configureNDI(int) override {}
    void configureOMT(int) override {}
    void doubleClick(int) override {}
};

// Counts the paints of the grid's viewport.
class PaintCounter final : public QObject {
public:
    int count = 0;
    // Returns false, so every event still reaches the viewport; only paint events are counted.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        return false;
    }
};

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Figures {
    std::vector<double> values;
    // Both use kel::bench::percentile over the collected samples, at 0.5 and 0.95.
    double median() const { return kel::bench::percentile(values, 0.5); }
    double p95() const { return kel::bench::percentile(values, 0.95); }
};

// A 96 × 72 image whose fill hue, stripe hue and stripe offset all follow seed, so different seeds
// give visibly different tiles. For example, seed 1 fills with hue 37, draws stripes in hue 217
// and starts them at x = -71.
Thumbnail stripedThumbnail(int seed)
{
    QImage image(96, 72, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor::fromHsv((seed * 37) % 360, 200, 220));
    QPainter painter(&image);
    painter.setPen(QPen(QColor::fromHsv((seed * 37 + 180) % 360, 255, 120), 3));
    // Each line spans 72 px across and 72 px down, giving diagonal stripes every 12 px. Starting
    // left of 0 lets the first stripes enter from the left edge.
    for (int x = -72 + seed % 9; x < 96; x += 12)
        painter.drawLine(x, 0, x + 72, 72);
    painter.end();
    return Thumbnail(image, std::nullopt);
}

// Members are built in declaration order: the timer and layer models before status, status and
// both discoveries before model, and model and actions before grid.
struct Library {
    kel::ManualMainTimer timer;
    LayerControlModel l1{LayerID::l1}, l2{LayerID::l2}, l3{LayerID::l3}, l4{LayerID::l4};
    LibraryStore store;
    LibraryLayerStatus status{timer};
    kel::streams::NDISourceDiscovery ndi{kel::streams::NetworkRuntimeStatus::available()};
    kel::streams::OMTSourceDiscovery omt{kel::streams::NetworkRuntimeStatus::available()};
    NoActions actions;
    LibrarySlotModel model{store, status, ndi, omt};
    LibraryGridView grid{model, actions};
    PaintCounter paints;

    // The filter is installed before show, so the first paint is counted. processEvents lets the
    // first layout and paint happen before any timing.
    explicit Library(bool full)
    {
        status.bind(l1, l2, l3, l4);
        if (full)
            fill();
        grid.resize(1200, 800);
        grid.viewport()->installEventFilter(&paints);
        grid.show();
        QApplication::processEvents();
    }

    // The slot kind follows slot % 5: 0 image, 1 video, 2 shader, 3 NDI, 4 OMT. Only even stream
    // slots are listed by their discovery, and only even OMT slots get a thumbnail. For example,
    // slot 8 is a listed NDI source, while slot 13 is an NDI source that is not listed.
    void fill()
    {
        std::vector<kel::streams::NDISourceDescriptor> ndiListed;
        std::vector<kel::streams::OMTSourceDescriptor> omtListed;
        for (int slot = 1; slot <= kel::library::kLibrarySlotCount; ++slot) {
            const std::string name = "source " + std::to_string(slot);
            switch (slot % 5) {
            case 0:
                store.setAsset(MediaAsset::image("/bench/image-" + std::to_string(slot) + ".png"),
                               stripedThumbnail(slot), slot);
                break;
            case 1:
                store.setAsset(MediaAsset::video("/bench/video-" + std::to_string(slot) + ".mp4"),
                               stripedThumbnail(slot), slot);
                // Duration grows with the slot: slot 6 gets 12 + 6 × 7.25 = 55.5 s at 25 fps.
                store.setVideoInfo(slot, 12.0 + slot * 7.25, 25.0f);
                break;
            case 2:
                store.setAsset(MediaAsset::shader("/bench/shader-" + std::to_string(slot) + ".fs"),
                               stripedThumbnail(slot), slot);
                break;
            case 3:
                store.setAsset(MediaAsset::ndi(name), stripedThumbnail(slot), slot);
                if (slot % 2 == 0)
                    ndiListed.push_back({name, std::nullopt});
                break;
            default:
                store.setAsset(MediaAsset::omt("omt://" + name), slot % 2 == 0 ? std::optional(stripedThumbnail(slot)) : std::nullopt, slot);
                if (slot % 2 == 0)
                    omtListed.push_back({"omt://" + name, name});
                break;
            }
        }
        ndi.sources().set(ndiListed);
        omt.sources().set(omtListed);
        // Layers 1 to 4 select slots 1 to 4, two of them with an intensity, so the layer status
        // has selections to report.
        kel::control::setControlModelValue(l1, LayerChannel::librarySelect, 1);
        kel::control::setControlModelValue(l1, LayerChannel::intensity, 255);
        kel::control::setControlModelValue(l2, LayerChannel::librarySelect, 2);
        kel::control::setControlModelValue(l3, LayerChannel::librarySelect, 3);
        kel::control::setControlModelValue(l3, LayerChannel::intensity, 128);
        kel::control::setControlModelValue(l4, LayerChannel::librarySelect, 4);
        // Lets any callbacks the status scheduled on the manual timer within 200 ms fire before
        // measuring.
        timer.advance(200ms);
    }

    // Sets the scroll position and paints the viewport straight into target, without going through
    // the event loop. target is cleared first so each frame starts blank.
    void frame(QImage& target, int scroll)
    {
        grid.verticalScrollBar()->setValue(scroll);
        target.fill(Qt::transparent);
        QPainter painter(&target);
        grid.viewport()->render(&painter);
    }
};

struct LibraryResult {
    Figures cold, warm, oneSlot, burst;
    int tilesForOneSlot = 0;
    int framesForBurst = 0;
};

LibraryResult measure(bool full, const char* pngPath)
{
    Library library(full);
    const QSize size = library.grid.viewport()->size();
    QImage target(size, QImage::Format_ARGB32_Premultiplied);
    LibraryResult result;

    for (int i = 0; i < kColdFrames; ++i) {
        // Emptying the tile cache before each cold frame makes every visible tile draw again.
        library.grid.tileCache().clear();
        const auto start = Clock::now();
        library.frame(target, 0);
        result.cold.values.push_back(millisecondsSince(start));
    }
    // Saves the last cold frame, taken at scroll position 0.
    if (pngPath)
        target.save(QString::fromLocal8Bit(pngPath));

    const int maximum = library.grid.verticalScrollBar()->maximum();
    for (int i = 0; i < kWarmFrames; ++i) {
        // Down through the whole range in the first half, back up in the second.
        const int half = kWarmFrames / 2;
        const int step = i < half ? i : kWarmFrames - 1 - i;
        const auto start = Clock::now();
        // step climbs from 0 to 99 and then falls from 99 back to 0, so scroll reaches maximum at
        // step 99. For example, with maximum 990, step 50 scrolls to 990 × 50 / 99 = 500.
        library.frame(target, maximum * step / (half - 1));
        result.warm.values.push_back(millisecondsSince(start));
    }

    // Returns to the top and flushes pending events, so the one-slot runs start from a settled
    // grid.
    library.frame(target, 0);
    QApplication::processEvents();
    for (int i = 0; i < kOneSlotRuns; ++i) {
        const Thumbnail thumbnail = stripedThumbnail(1000 + i);
        const int drawn = library.grid.tileCache().drawCount();
        const auto start = Clock::now();
        // The change to slot 12 and the render at scroll 0 are timed together. The rise in the
        // tile cache's draw count is how many tiles were redrawn, and the largest rise is kept.
        library.store.setThumbnail(thumbnail, 12);
        library.frame(target, 0);
        result.oneSlot.values.push_back(millisecondsSince(start));
        result.tilesForOneSlot = std::max(result.tilesForOneSlot, library.grid.tileCache().drawCount() - drawn);
    }

    // A burst: every slot changes once, then the event loop paints what the
    // changes asked for.
    for (int i = 0; i < kBurstRuns; ++i) {
        // Thumbnails are made before the clock starts, so building the images is not counted.
        std::vector<Thumbnail> thumbnails;
        for (int slot = 1; slot <= kel::library::kLibrarySlotCount; ++slot)
            thumbnails.push_back(stripedThumbnail(slot + 7 * i));
        // Flushes pending paints first, so only paints caused by the burst are counted.
        QApplication::processEvents();
        const int paintsBefore = library.paints.count;
        const auto start = Clock::now();
        for (int slot = 1; slot <= kel::library::kLibrarySlotCount; ++slot)
            library.store.setThumbnail(thumbnails[static_cast<std::size_t>(slot - 1)], slot);
        // The only event processing inside the timing: paints between the two snapshots are the
        // frames the 255 changes produced.
        QApplication::processEvents();
        result.burst.values.push_back(millisecondsSince(start));
        result.framesForBurst = std::max(result.framesForBurst, library.paints.count - paintsBefore);
    }
    return result;
}

void print(const char* name, const LibraryResult& r)
{
    std::printf("%s library\n", name);
    std::printf("  cold frame          median %7.3f ms  p95 %7.3f ms\n", r.cold.median(), r.cold.p95());
    std::printf("  warm scroll         median %7.3f ms  p95 %7.3f ms\n", r.warm.median(), r.warm.p95());
    std::printf("  one slot changed    median %7.3f ms  p95 %7.3f ms  tiles drawn %d\n", r.oneSlot.median(),
                r.oneSlot.p95(), r.tilesForOneSlot);
    std::printf("  255 slots changed   median %7.3f ms  p95 %7.3f ms  frames painted %d\n", r.burst.median(),
                r.burst.p95(), r.framesForBurst);
}

}  // namespace

// --png takes the path for the full library's cold frame; any other argument prints usage and
// exits with 2.
int main(int argc, char** argv)
{
    const char* pngPath = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--png") == 0 && i + 1 < argc) {
            pngPath = argv[++i];
        } else {
            std::fprintf(stderr, "usage: bench-library-window [--png FULL_LIBRARY_FRAME.png]\n");
            return 2;
        }
    }
    // Uses the offscreen platform unless one is already set, so the grid renders without a
    // display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    const LibraryResult empty = measure(false, nullptr);
    const LibraryResult full = measure(true, pngPath);
    print("empty", empty);
    print("full", full);
    // Ratios of the full library to the empty one, medians for cold frames and p95 for warm
    // scrolling.
    std::printf("full / empty: cold %.2f×, warm scroll p95 %.2f×\n", full.cold.median() / empty.cold.median(),
                full.warm.p95() / empty.warm.p95());
    std::printf("goals: full warm p95 <= 1.5 × empty and <= 8 ms; full cold <= 60 ms; one slot draws 1 tile; "
                "a burst paints 1 frame\n");
    return 0;
}
