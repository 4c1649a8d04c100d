/*
 * Measures the central application state as a real run builds it: one import of many files through
 * it, and repeated restores of the library file that import leaves behind. CentralState assembles
 * the state with timing wrappers around the main executor and timer, so main-thread work posted
 * through them is recorded in the MainThreadStats it is given. Both runs drive the Qt event loop
 * with QCoreApplication::exec and end it from single-shot timers, so a QCoreApplication must exist
 * before either is called.
 */
#include "CentralStateRuns.h"

#include "preferences/AppPreferences.h"
#include "control/AppState.h"
#include "library/ThumbnailWorker.h"
#include "library/thumbnails/ThumbnailGenerator.h"
#include "platform/DeferredRelease.h"
#include "platform/MediaClock.h"
#include "platform/MemoryUserDefaults.h"
#include "platform/QtMainExecutor.h"
#include "rendering/LayerMediaSource.h"
#include "shaders/files/ShaderFileStore.h"

#include <QCoreApplication>
#include <QTimer>

#include <set>

namespace bench {

namespace {

// What the central state is made of here, torn down in order.
struct CentralState {
    // Members are built in declaration order, not in this list's order: executor, timer, defaults,
    // preferences, release, worker, state. preferences reads defaults, which is declared before
    // it, and worker takes the executor that is already built, so reordering the fields would hand
    // them objects not yet constructed.
    CentralState(const fs::path& libraryFile, std::shared_ptr<kel::library::LibraryPersisting> persistence,
                 MainThreadStats& stats)
        : executor(std::make_shared<TimingExecutor>(std::make_shared<kel::QtMainExecutor>(), stats))
        , timer(stats)
        , preferences(defaults)
        , worker(std::make_shared<kel::library::ThumbnailWorker>(std::make_shared<kel::library::ThumbnailGenerator>(),
                                                                  executor))
    {
        // One steady clock is shared by every video source the factory makes, and the lambda holds
        // it by shared_ptr.
        auto clock = std::make_shared<kel::SteadyMediaClock>();
        // No control persistence and no render engine; shader files live in a Shaders folder
        // beside the library file.
        state = kel::control::AppState::create({
            .preferences = preferences,
            .persistence = std::move(persistence),
            .controlPersistence = nullptr,
            .mainExecutor = executor,
            .mainTimer = timer,
            .deferredRelease = release,
            .makeVideoSource = [clock] { return kel::rendering::LayerMediaSource::create(clock); },
            .thumbnails = worker,
            .shaderFiles = std::make_shared<kel::shaders::ShaderFileStore>(libraryFile.parent_path() / "Shaders"),
        });
    }
    // Teardown order: the state stops, then the thumbnail worker stops, the state object is
    // dropped, and only then is the deferred release shut down. The remaining members are
    // destroyed afterwards in reverse declaration order.
    ~CentralState()
    {
        state->shutdown();
        worker->shutdown();
        state.reset();
        release->shutdown();
    }

    std::shared_ptr<TimingExecutor> executor;
    TimingMainTimer timer;
    kel::MemoryUserDefaults defaults;
    kel::preferences::AppPreferences preferences;
    std::shared_ptr<kel::DeferredRelease> release = std::make_shared<kel::DeferredRelease>();
    std::shared_ptr<kel::library::ThumbnailWorker> worker;
    std::shared_ptr<kel::control::AppState> state;
};

// Takes the values by copy, so sorting leaves the caller's vector alone. For an even count it
// returns the upper middle value (four values give index 2), and 0 for none.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

// Starts from a removed folder, so the central state restores an empty library before the import
// begins.
ImportFigures centralStateImportRun(const std::vector<fs::path>& files, const fs::path& folder)
{
    fs::remove_all(folder);
    const fs::path libraryFile = folder / "library_slots.json";
    MainThreadStats stats;
    ImportFigures figures;
    {
        auto persistence = std::make_shared<CountingPersistence>(libraryFile);
        CentralState central(libraryFile, persistence, stats);
        // Construction already loaded and saved; clearing these counters keeps the figures to the
        // import alone.
        persistence->saveMs.clear();
        persistence->bytesWritten = 0;
        stats.longestTaskMs = 0;
        // The restore's save opened a window; let it close so the import's
        // save is written at once, as it would be in a running application.
        QTimer::singleShot(300, [] { QCoreApplication::quit(); });
        QCoreApplication::exec();

        // Slots are numbered from 1: file i goes to slot i + 1.
        std::vector<kel::library::LibraryImportPlanner::Placement> placements;
        for (std::size_t i = 0; i < files.size(); ++i)
            placements.push_back({static_cast<int>(i) + 1, files[i]});

        // A slot's first change after the import is its result being applied.
        std::set<int> done;
        Clock::time_point applied{};
        auto& store = central.state->libraryStore();
        const auto start = Clock::now();
        central.state->importPlacements(placements);
        stats.record(start);
        // Connected only after importPlacements returns, so changes made inside that call are not
        // counted. Once every file's slot has changed, the time is taken and the loop is given 450
        // ms more before it quits.
        auto subscription = store.connectSlotChanged([&](int slot) {
            // insert().second is false for a slot seen before, so repeated changes are ignored.
            // With 64 files the first 63 distinct slots return here and the 64th sets applied.
            if (!done.insert(slot).second || done.size() < files.size())
                return;
            applied = Clock::now();
            QTimer::singleShot(std::chrono::milliseconds(450), [] { QCoreApplication::quit(); });
        });
        QCoreApplication::exec();
        // Cancelled before done and applied, which the lambda holds by reference, go out of scope.
        subscription.cancel();

        figures.appliedMs = msSince(start, applied);
        // The end of the last write, not of the last request.
        figures.savedMs = msSince(start, persistence->lastSaveEnd);
        figures.writes = persistence->saveMs.size();
        figures.bytesWritten = persistence->bytesWritten;
        figures.finalSize = fs::file_size(libraryFile);
        auto sorted = persistence->saveMs;
        std::sort(sorted.begin(), sorted.end());
        // Upper middle of the sorted save times, and 0 if nothing was saved.
        figures.saveP50 = sorted.empty() ? 0 : sorted[sorted.size() / 2];
        figures.saveMax = sorted.empty() ? 0 : sorted.back();
    }
    // Read after the block, once the central state has been destroyed.
    figures.longestTaskMs = stats.longestTaskMs;
    return figures;
}

// Each round constructs a state twice, once over a copy of the file and once over an empty folder,
// timing the construction alone. The difference of the two medians is taken as the cost of the
// stored records.
RestoreFigures restoreRun(const fs::path& file, int rounds)
{
    RestoreFigures figures;
    const fs::path emptyFolder = file.parent_path() / "empty";
    std::vector<double> full;
    std::vector<double> empty;
    std::vector<double> loads;
    std::vector<double> saves;
    for (int round = 0; round < rounds; ++round) {
        for (const bool withRecords : {true, false}) {
            // A copy each time: the restore saves over its file.
            const fs::path folder = withRecords ? file.parent_path() / "restore" : emptyFolder;
            fs::remove_all(folder);
            fs::create_directories(folder);
            if (withRecords)
                fs::copy_file(file, folder / "library_slots.json");
            MainThreadStats stats;
            auto persistence = std::make_shared<CountingPersistence>(folder / "library_slots.json");
            const auto start = Clock::now();
            // Only construction is timed; the unique_ptr lets the state be destroyed at a chosen
            // point below.
            auto central = std::make_unique<CentralState>(folder / "library_slots.json", persistence, stats);
            (withRecords ? full : empty).push_back(msSince(start));
            if (withRecords) {
                loads.push_back(persistence->loadMs);
                // The restore's first save, or 0 if it made none.
                saves.push_back(persistence->saveMs.empty() ? 0 : persistence->saveMs.front());
            }
            // The probes the restore started, on the main loop.
            QTimer::singleShot(300, [] { QCoreApplication::quit(); });
            // Runs the work the restore posted to the main loop, so its tasks are timed in stats.
            QCoreApplication::exec();
            if (withRecords)
                figures.longestTaskMs = std::max(figures.longestTaskMs, stats.longestTaskMs);
            // Destroyed before the next pass removes and recreates its folder.
            central.reset();
        }
    }
    // Example: a full median of 40 ms and an empty median of 12 ms give 28 ms.
    figures.restoreMs = median(full) - median(empty);
    figures.loadMs = median(loads);
    figures.saveMs = median(saves);

    // The file is loaded directly, without any state, so decoding can be timed on its own.
    kel::library::LibraryPersistenceStore store(file);
    const auto loaded = store.load();
    figures.records = loaded.records.size();
    std::vector<double> decodes;
    for (int round = 0; round < rounds; ++round) {
        const auto start = Clock::now();
        std::size_t decoded = 0;
        for (const auto& record : loaded.records) {
            if (record.thumbnailPNGData && kel::library::Thumbnail::fromPNG(*record.thumbnailPNGData))
                ++decoded;
        }
        decodes.push_back(msSince(start));
        // With nothing decoded every later round would time the same empty loop, so a single round
        // is kept.
        if (decoded == 0)
            break;
    }
    figures.decodeMs = median(decodes);
    return figures;
}

}  // namespace bench
