// bench-library-import [--inputs DIR]
//
// Times importing 64 and 255 files into the library the way the slot
// operations do, against the same thumbnails and probes with nothing else
// around them:
//   bare    the files' thumbnails and probes (image decoder, first video
//           frame, video info) on a worker pool of the same size;
//   import  every file's asset placed in a LibraryStore, one thumbnail request
//           per file on the ThumbnailWorker, each result applied on the main
//           thread (thumbnail, video info, save request) through the
//           coalescing LibrarySaver into a real library file; "applied" is
//           when the last result was applied, "saved" when the last save was
//           written;
//   import, every save at once   the same with the saver's interval 0;
//   central state   the same files through AppState::importPlacements on a
//           central state with the real library dependencies and no render
//           engine (what a drop on the library window does);
//   restore  a new central state over the library file that run wrote,
//           against one over an empty library: the restore's main-thread
//           cost, beside decoding the stored thumbnails alone.
// Every main-thread task and timer callback is timed. Inputs: 1280 × 720
// JPEGs (quality 90) of a noisy gradient, every 16th file a 2 s 1280 × 720
// H.264 clip; made in a temporary folder unless --inputs names a folder that
// holds them already. A warm-up pass reads every file once first.

#include "BenchTiming.h"
#include "CentralStateRuns.h"

#include "library/LibrarySaver.h"
#include "library/LibraryStore.h"
#include "library/ThumbnailWorker.h"
#include "library/persistence/LibraryPersistenceStore.h"
#include "library/thumbnails/ThumbnailGenerator.h"
#include "platform/MainExecutor.h"
#include "platform/QtMainExecutor.h"
#include "platform/QtMainTimer.h"
#include "platform/WorkerPool.h"
#include "platform/images/ImageFileDecoder.h"
#include "platform/video/VideoFileProbe.h"
#include "support/video/VideoFixtureWriter.h"

#include <QCoreApplication>
#include <QImage>
#include <QImageWriter>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

using namespace bench;

namespace {

// ---- inputs ----------------------------------------------------------------

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kMaxFiles = 255;

fs::path inputName(const fs::path& folder, int i)
{
    char name[32];
    std::snprintf(name, sizeof name, i % 16 == 15 ? "clip-%03d.mp4" : "photo-%03d.jpg", i);
    return folder / name;
}

void writePhoto(const fs::path& path, std::mt19937& random)
{
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    std::uniform_int_distribution<int> noise(-24, 24);
    for (int y = 0; y < kHeight; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < kWidth; ++x) {
            const int n = noise(random);
            row[x] = qRgb(std::clamp(x * 255 / kWidth + n, 0, 255), std::clamp(y * 255 / kHeight + n, 0, 255),
                          std::clamp(128 + n, 0, 255));
        }
    }
    QImageWriter writer(QString::fromStdString(path.string()), "jpeg");
    writer.setQuality(90);
    if (!writer.write(image))
        throw std::runtime_error("cannot write " + path.string());
}

void writeClip(const fs::path& path)
{
    std::vector<kel::test::YuvImage> frames;
    for (int i = 0; i < 60; ++i) {
        kel::test::YuvImage frame(kWidth, kHeight);
        frame.fillRect(0, 0, kWidth, kHeight, static_cast<std::uint8_t>(40 + i * 3), 128, 128);
        frame.fillRect((i * 16) % (kWidth - 128), 200, (i * 16) % (kWidth - 128) + 128, 328, 200, 90, 200);
        frames.push_back(std::move(frame));
    }
    kel::test::VideoFixtureWriter::H264Options options;
    options.qp = 23;
    kel::test::VideoFixtureWriter::writeH264(path, frames, options);
}

std::vector<fs::path> prepareInputs(const fs::path& folder)
{
    fs::create_directories(folder);
    std::mt19937 random(7);
    std::vector<fs::path> files;
    int made = 0;
    for (int i = 0; i < kMaxFiles; ++i) {
        const fs::path path = inputName(folder, i);
        if (!fs::exists(path)) {
            if (i % 16 == 15)
                writeClip(path);
            else
                writePhoto(path, random);
            ++made;
        }
        files.push_back(path);
    }
    if (made > 0)
        std::cout << "made " << made << " input files in " << folder.string() << "\n";
    // Warm-up: every run then finds the files in the page cache.
    std::vector<char> buffer(1 << 20);
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())))
            ;
    }
    return files;
}

// ---- runs --------------------------------------------------------------------

double bareRun(const std::vector<fs::path>& files)
{
    kel::WorkerPool pool("bench.bare");
    std::mutex mutex;
    std::condition_variable done;
    std::size_t remaining = files.size();
    const auto start = Clock::now();
    for (const auto& file : files) {
        pool.post([&, file] {
            if (file.extension() == ".mp4") {
                (void)kel::video::readFirstVideoFrame(file.string());
                (void)kel::video::readVideoFileInfo(file.string());
            } else {
                (void)kel::images::ImageFileDecoder::decode(file, 96);
            }
            std::lock_guard lock(mutex);
            if (--remaining == 0)
                done.notify_one();
        });
    }
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return remaining == 0; });
    return msSince(start);
}


ImportFigures importRun(const std::vector<fs::path>& files, std::chrono::milliseconds interval)
{
    const fs::path folder = fs::temp_directory_path() / ("bench-library-import-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    MainThreadStats stats;
    ImportFigures figures;
    {
        auto executor = std::make_shared<TimingExecutor>(std::make_shared<kel::QtMainExecutor>(), stats);
        TimingMainTimer timer(stats);
        auto persistence = std::make_shared<CountingPersistence>(folder / "library_slots.json");
        kel::library::LibraryStore store;
        kel::library::LibrarySaver saver(persistence, store, timer, interval);
        kel::library::ThumbnailWorker worker(std::make_shared<kel::library::ThumbnailGenerator>(), executor);

        std::size_t remaining = files.size();
        Clock::time_point applied{};
        const auto start = Clock::now();
        for (std::size_t i = 0; i < files.size(); ++i) {
            const int slot = static_cast<int>(i) + 1;
            auto asset = *kel::rendering::MediaAsset::fromFile(files[i]);
            store.setAsset(asset, std::nullopt, slot);
            worker.makeFileThumbnail(asset, [&, slot, asset](kel::library::FileThumbnailResult result) {
                if (store.asset(slot) == asset) {
                    if (result.thumbnail)
                        store.setThumbnail(result.thumbnail, slot);
                    if (result.probe)
                        store.setVideoInfo(slot, result.probe->duration, result.probe->frameRate);
                    saver.requestSave();
                }
                if (--remaining == 0) {
                    applied = Clock::now();
                    // Long enough for the trailing save of the last window.
                    QTimer::singleShot(interval + std::chrono::milliseconds(200), [] { QCoreApplication::quit(); });
                }
            });
        }
        saver.requestSave();
        stats.record(start);  // the placements ran as one main-thread task
        QCoreApplication::exec();
        saver.flush();
        worker.shutdown();

        figures.appliedMs = msSince(start, applied);
        figures.savedMs = msSince(start, persistence->lastSaveEnd);
        figures.writes = persistence->saveMs.size();
        figures.bytesWritten = persistence->bytesWritten;
        figures.finalSize = fs::file_size(folder / "library_slots.json");
        auto sorted = persistence->saveMs;
        std::sort(sorted.begin(), sorted.end());
        figures.saveP50 = sorted.empty() ? 0 : sorted[sorted.size() / 2];
        figures.saveMax = sorted.empty() ? 0 : sorted.back();
    }
    figures.longestTaskMs = stats.longestTaskMs;
    fs::remove_all(folder);
    return figures;
}

}  // namespace

int main(int argc, char** argv)
{
    std::optional<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--inputs" && i + 1 < argc) {
            inputs = argv[++i];
        } else {
            std::cerr << "usage: bench-library-import [--inputs DIR]\n";
            return 2;
        }
    }
    QCoreApplication application(argc, argv);
    const fs::path folder = inputs ? *inputs : fs::temp_directory_path() / "bench-library-import-inputs";
    const auto all = prepareInputs(folder);
    std::printf("worker threads: %d\n", kel::WorkerPool::defaultThreadCount());

    for (const std::size_t count : {std::size_t(64), std::size_t(255)}) {
        const std::vector<fs::path> files(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(count));
        const double bare = bareRun(files);
        const auto coalesced = importRun(files, std::chrono::milliseconds(250));
        const auto atOnce = importRun(files, std::chrono::milliseconds(0));
        std::printf("\n%zu files\n", count);
        std::printf("  bare                 %8.1f ms\n", bare);
        std::printf("  import   applied     %8.1f ms   (%.2f × bare)\n", coalesced.appliedMs,
                    coalesced.appliedMs / bare);
        std::printf("           saved       %8.1f ms\n", coalesced.savedMs);
        std::printf("  at once  applied     %8.1f ms   (%.2f × bare)\n", atOnce.appliedMs, atOnce.appliedMs / bare);
        std::printf("           saved       %8.1f ms\n", atOnce.savedMs);
        std::printf("  file writes          %zu coalesced, %zu at once (%.2f); goal ≤ %.0f\n", coalesced.writes,
                    atOnce.writes, static_cast<double>(coalesced.writes) / static_cast<double>(atOnce.writes),
                    2 + coalesced.savedMs / 250);
        std::printf("  bytes written        %.1f MB coalesced, %.1f MB at once; final file %.1f kB\n",
                    static_cast<double>(coalesced.bytesWritten) / 1e6, static_cast<double>(atOnce.bytesWritten) / 1e6,
                    static_cast<double>(coalesced.finalSize) / 1e3);
        std::printf("  save                 p50 %.2f ms, max %.2f ms coalesced; p50 %.2f ms, max %.2f ms at once\n",
                    coalesced.saveP50, coalesced.saveMax, atOnce.saveP50, atOnce.saveMax);
        std::printf("  longest main task    %.1f ms coalesced, %.1f ms at once\n", coalesced.longestTaskMs,
                    atOnce.longestTaskMs);

        const fs::path stateFolder =
            fs::temp_directory_path() / ("bench-library-import-state-" + std::to_string(::getpid()));
        const auto central = centralStateImportRun(files, stateFolder);
        std::printf("  central state        applied %.1f ms (%.2f × import; goal ≤ 1.10), saved %.1f ms, "
                    "%zu file writes, longest main task %.1f ms (goal ≤ 50)\n",
                    central.appliedMs, central.appliedMs / coalesced.appliedMs, central.savedMs, central.writes,
                    central.longestTaskMs);
        const auto restore = restoreRun(stateFolder / "library_slots.json", 5);
        std::printf("  restore              %zu records: %.1f ms on the main thread (goal for 255: ≤ 150), "
                    "thumbnail decode alone %.1f ms (%.2f×); of it file load %.1f ms, its save %.1f ms; "
                    "longest later task %.1f ms\n",
                    restore.records, restore.restoreMs, restore.decodeMs,
                    restore.decodeMs > 0 ? restore.restoreMs / restore.decodeMs : 0.0, restore.loadMs, restore.saveMs,
                    restore.longestTaskMs);
        fs::remove_all(stateFolder);
    }
    return 0;
}
