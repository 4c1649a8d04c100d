// kel-headless-core, what kel-headless (Launcher.cpp) runs: the server core
// without windows, for consoles and scripts.
// Listens for sACN, prints every channel value it receives, and writes what
// its output shows (and what its frame tap gets) as a PNG; prints the errors of
// shader layers. With --ndi-out or --omt-out it sends the canvas over the
// network and prints those outputs' switches and status messages as they
// change. Data and configuration live in --data-dir (relative to the working
// folder) or in a temporary folder removed at exit, so the user's own files
// are never touched. Exit codes: 0 after SIGINT or SIGTERM, also during
// start-up; 1 when the port cannot be bound, there is no GL context or no
// temporary folder; 2 for bad arguments, a data folder that cannot be made
// among them.

#include "HeadlessFrameTap.h"
#include "HeadlessOptions.h"
#include "HeadlessReport.h"
#include "HeadlessShaderErrors.h"
#include "StreamOutputPrinter.h"

#include "app/core/QuitSignalHandler.h"
#include "app/core/ServerCore.h"
#include "preferences/AppPreferences.h"
#include "control/AppState.h"
#include "platform/AppPaths.h"
#include "platform/MemoryUserDefaults.h"
#include "platform/PixelBuffer.h"
#include "platform/QtMainExecutor.h"
#include "platform/QtMainTimer.h"
#include "platform/QtMessageLog.h"
#include "platform/sacn/SocketHub.h"
#include "remote/RemoteInputCoordinator.h"
#include "remote/model/DMXLayout.h"
#include "rendering/MetalOutputSurface.h"
#include "rendering/OffscreenSurfaceTarget.h"
#include "rendering/RenderEngine.h"

#include <QCoreApplication>
#include <QImage>
#include <QTimer>

#include <signal.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace {

using namespace kel;

void printLine(const std::string& line)
{
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

std::string listText(const std::vector<uint16_t>& numbers)
{
    std::string text = "[";
    for (std::size_t i = 0; i < numbers.size(); ++i)
        text += (i ? ", " : "") + std::to_string(numbers[i]);
    return text + "]";
}

// The folder the core keeps its data and configuration in: --data-dir (made
// when missing), or a new temporary folder that goes at exit.
class DataFolder {
public:
    // The folder, or why it cannot be had: the given one cannot be made (a
    // bad argument, exit 2) or there is no temporary folder (exit 1).
    static std::variant<DataFolder, std::pair<int, std::string>> make(const std::optional<std::filesystem::path>& given)
    {
        if (given) {
            std::error_code error;
            std::filesystem::create_directories(*given, error);
            if (!error && !std::filesystem::is_directory(*given, error))
                error = std::make_error_code(std::errc::not_a_directory);
            if (error)
                return std::pair{2, fmt::format("cannot make the data folder {}: {}", given->string(), error.message())};
            return DataFolder(*given, false);
        }
        std::error_code error;
        std::string pattern = (std::filesystem::temp_directory_path(error) / "kel-headless-XXXXXX").string();
        if (error || !mkdtemp(pattern.data()))
            return std::pair{1, std::string("cannot make a temporary folder")};
        return DataFolder(pattern, true);
    }
    DataFolder(DataFolder&& other) noexcept
        : m_path(std::move(other.m_path))
        , m_temporary(std::exchange(other.m_temporary, false))
    {
    }
    DataFolder& operator=(DataFolder&&) = delete;
    ~DataFolder() { removeIfTemporary(); }
    void removeIfTemporary()
    {
        std::error_code ignored;
        if (std::exchange(m_temporary, false))
            std::filesystem::remove_all(m_path, ignored);
    }
    const std::filesystem::path& path() const { return m_path; }

private:
    DataFolder(std::filesystem::path path, bool temporary)
        : m_path(std::move(path))
        , m_temporary(temporary)
    {
    }

    std::filesystem::path m_path;
    bool m_temporary = false;
};

bool samePixels(const PixelBuffer& a, const PixelBuffer& b)
{
    if (&a == &b)
        return true;
    if (a.format() != b.format() || a.width() != b.width() || a.height() != b.height())
        return false;
    const std::size_t rowBytes = PixelBuffer::minimumBytesPerRow(a.format(), a.width());
    for (int y = 0; y < a.height(); ++y)
        if (std::memcmp(a.row(y), b.row(y), rowBytes) != 0)
            return false;
    return true;
}

// BGRA pixels of the captured frame, written through a temporary file and a
// rename so a reader never sees half a PNG.
bool writePng(const PixelBuffer& frame, const std::filesystem::path& path)
{
    const QImage image(frame.data(), frame.width(), frame.height(), static_cast<qsizetype>(frame.bytesPerRow()),
                       QImage::Format_ARGB32_Premultiplied);
    const std::filesystem::path temporary = path.string() + ".tmp";
    if (!image.convertToFormat(QImage::Format_ARGB32).save(QString::fromStdString(temporary.string()), "PNG"))
        return false;
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    return !error;
}

std::unique_ptr<UserDefaults> seededDefaults(const tools::HeadlessOptions& options)
{
    auto defaults = std::make_unique<MemoryUserDefaults>();
    defaults->set("sacnEnabled", true);
    defaults->set("sacnMode", std::string(remote::rawString(options.mode)));
    defaults->set("sacnStartUniverse", std::int64_t{options.universe});
    defaults->set("sacnStartAddress", std::int64_t{options.startAddress});
    defaults->set("dmxPersonality", std::string(remote::rawString(options.personality)));
    defaults->set("sacnSmoothing", options.smoothing);
    defaults->set("alternateZeroMode", options.alternateZero);
    defaults->set("canvasWidth", std::int64_t{options.canvasWidth});
    defaults->set("canvasHeight", std::int64_t{options.canvasHeight});
    defaults->set("retainStateOnRelaunch", options.retain);
    defaults->set("ndiOutputEnabled", options.ndiOut);
    defaults->set("omtOutputEnabled", options.omtOut);
    return defaults;
}

}  // namespace

int main(int argc, char** argv)
{
    installQtMessageLog();
    QCoreApplication application(argc, argv);
    app::QuitSignalHandler quitSignalHandler([] { QCoreApplication::quit(); });
    // The launcher (kel-headless) blocked SIGINT and SIGTERM before this
    // program's libraries loaded; one that came meanwhile is pending and
    // reaches the handler now, to end the run once the start is done.
    sigset_t quitSignals;
    sigemptyset(&quitSignals);
    sigaddset(&quitSignals, SIGINT);
    sigaddset(&quitSignals, SIGTERM);
    pthread_sigmask(SIG_UNBLOCK, &quitSignals, nullptr);
    std::setlocale(LC_NUMERIC, "C");

    const auto parsed = tools::parseHeadlessOptions(argc, argv);
    if (const auto* reason = std::get_if<std::string>(&parsed)) {
        std::fprintf(stderr, "kel-headless: %s\n\n%s", reason->c_str(), tools::kHeadlessUsage);
        return 2;
    }
    const auto& options = std::get<tools::HeadlessOptions>(parsed);

    auto made = DataFolder::make(options.dataDir);
    if (const auto* failure = std::get_if<std::pair<int, std::string>>(&made)) {
        std::fprintf(stderr, "kel-headless: %s\n", failure->second.c_str());
        return failure->first;
    }
    DataFolder folder = std::move(std::get<DataFolder>(made));

    sacn::SocketHub::Config hubConfig;
    hubConfig.bindAddress = options.bindAddress;
    hubConfig.port = options.port;
    hubConfig.followInterfaces = options.bindAddress == "0.0.0.0";
    auto hub = sacn::SocketHub::create(hubConfig);
    if (const auto error = hub->open()) {
        std::fprintf(stderr, "cannot listen on %s:%u: %s\n", options.bindAddress.c_str(), options.port,
                     error.message().c_str());
        return 1;
    }

    app::ServerCore::Options coreOptions;
    coreOptions.paths = AppPaths::fromVariables({{"HOME", folder.path().string()},
                                                 {"XDG_DATA_HOME", folder.path().string()},
                                                 {"XDG_CONFIG_HOME", folder.path().string()}});
    coreOptions.defaults = seededDefaults(options);
    coreOptions.mainExecutor = std::make_shared<QtMainExecutor>();
    coreOptions.mainTimer = std::make_shared<QtMainTimer>();
    coreOptions.sacnHub = hub;
    app::ServerCore core(std::move(coreOptions));
    if (!core.renderEngine()->metalDevice()) {
        std::fprintf(stderr, "kel-headless: no GL context\n");
        return 1;
    }

    // What the output shows: an offscreen surface of the canvas size.
    auto target = std::make_shared<rendering::OffscreenSurfaceTarget>(
        rendering::DrawableSize{static_cast<double>(options.canvasWidth), static_cast<double>(options.canvasHeight)});
    // Each captured frame is read back and turned the right way up on the
    // render thread: only when a PNG wants it, or it slows the engine whose
    // figures the report prints.
    target->setCaptureFrames(options.png.has_value());
    core.mainOutputSurface()->attach(target);
    core.renderEngine()->attachOutputSurface(core.mainOutputSurface());

    auto& state = *core.appState();
    for (const auto& [slot, file] : options.slots) {
        if (const auto refusal = state.assignAsset(slot, file))
            printLine(fmt::format("slot {}: {}: {}", slot, refusal->file.filename().string(), refusal->message));
    }
    if (!options.sets.empty()) {
        std::vector<remote::RemoteControlValueUpdate> batch;
        for (const auto& [address, value] : options.sets)
            batch.push_back({address, value});
        state.applyRemoteUpdates(batch);
    }

    auto& preferences = core.preferences();
    const auto startUniverse = static_cast<uint16_t>(preferences.sacnStartUniverse.get());
    printLine(fmt::format("listening on {}:{}, universes {}, diagnostics {}, personality {}, mode {}, start address {}",
                          options.bindAddress, hub->localPort(),
                          listText(remote::universesToJoin(preferences.sacnMode.get(), startUniverse)),
                          listText(remote::RemoteInputCoordinator::diagnosticsUniverses(startUniverse)),
                          remote::rawString(preferences.dmxPersonality.get()),
                          remote::rawString(preferences.sacnMode.get()), preferences.sacnStartAddress.get()));
    printLine(fmt::format("data folder {}", folder.path().string()));
    std::fputs(tools::valueTable(state).c_str(), stdout);
    std::fflush(stdout);
    tools::ValueChangePrinter changes(state, printLine);
    tools::HeadlessShaderErrors shaderErrors(state, core.mainExecutor(), [&changes](const std::string& line) {
        printLine(fmt::format("{:.3f}  {}", changes.secondsSinceStart(), line));
    });
    tools::StreamOutputPrinter streamOutputs(core, [&changes](const std::string& line) {
        printLine(fmt::format("{:.3f}  {}", changes.secondsSinceStart(), line));
    });

    // The PNG shows what the output shows: the captured frame is written
    // whenever it differs from the one written last, at most once a second,
    // and at exit. New snapshots alone would miss what changes the output
    // without one: a picture that decodes off the render thread, a video, a
    // shader.
    std::shared_ptr<const PixelBuffer> writtenFrame;
    bool pngFailed = false;
    auto writeFrame = [&](bool force) {
        if (!options.png || pngFailed)
            return;
        const auto frame = target->lastCapturedFrame();
        if (!frame || (!force && writtenFrame && samePixels(*frame, *writtenFrame)))
            return;
        writtenFrame = frame;
        if (!writePng(*frame, *options.png)) {
            std::fprintf(stderr, "kel-headless: cannot write %s\n", options.png->string().c_str());
            pngFailed = true;
        }
    };
    // The canvas as a network output gets it, whenever new frames came.
    std::shared_ptr<tools::HeadlessFrameTap> tap;
    std::uint64_t tapWritten = 0;
    bool tapPngFailed = false;
    auto writeTapFrame = [&] {
        if (!tap || tapPngFailed)
            return;
        const auto newest = tap->newest();
        if (!newest.frame || newest.count == tapWritten)
            return;
        tapWritten = newest.count;
        if (!writePng(*newest.frame, *options.tapPng)) {
            std::fprintf(stderr, "kel-headless: cannot write %s\n", options.tapPng->string().c_str());
            tapPngFailed = true;
        }
    };
    if (options.tapPng) {
        tap = std::make_shared<tools::HeadlessFrameTap>();
        core.renderEngine()->setFrameTap(tap);
    }

    QTimer pngTimer;
    QObject::connect(&pngTimer, &QTimer::timeout, [&] {
        writeFrame(false);
        writeTapFrame();
    });
    pngTimer.start(1000);

    // The engine's smoothed figures after each frame, on this thread.
    std::optional<rendering::RenderPerformanceSnapshot> performance;
    core.renderEngine()->setOnPerformanceUpdate(
        [&performance](const rendering::RenderPerformanceSnapshot& update) { performance = update; });

    // Counted apart from the smoothed figures, which stand still while no
    // frame completes.
    tools::DeliveredFrameCounter delivered([engine = core.renderEngine()] { return engine->framesDelivered(); });
    QTimer reportTimer;
    if (options.reportEverySeconds) {
        QObject::connect(&reportTimer, &QTimer::timeout, [&] {
            std::fputs(tools::fullReport(core, performance, delivered.read()).c_str(), stdout);
            std::fflush(stdout);
        });
        reportTimer.start(static_cast<int>(*options.reportEverySeconds * 1000));
    }

    const int code = QCoreApplication::exec();
    core.renderEngine()->setOnPerformanceUpdate(nullptr);
    std::fputs(tools::fullReport(core, performance, delivered.read()).c_str(), stdout);
    std::fflush(stdout);
    writeFrame(true);
    writeTapFrame();
    pngTimer.stop();
    reportTimer.stop();
    shaderErrors.stop();
    if (tap)
        core.renderEngine()->detachFrameTap(tap);
    core.renderEngine()->detachOutputSurface(core.mainOutputSurface());
    core.shutdown();
    if (core.renderThreadLeftRunning()) {
        // Everything else is shut down and saved; the render thread stuck in
        // a GL call must not see the libraries torn down under it.
        std::fflush(nullptr);
        folder.removeIfTemporary();
        std::_Exit(code);
    }
    return code;
}
