/*
 * Builds the text of the tool's reports and prints value changes as they happen. fullReport reads
 * the value table, the render snapshot, the engine figures with counted frames, the universe
 * diagnostics, the socket statistics and the stream output lines from the ServerCore, in that
 * order. DeliveredFrameCounter pairs a sampler thread, which records when the frame count last
 * grew, with read(), which takes the gain since the previous reading and resets the longest gap
 * under the mutex. ValueChangePrinter keeps a copy of each control model's values and compares
 * every update with it, printing one line per changed channel.
 */
#include "HeadlessReport.h"

#include "StreamOutputPrinter.h"

#include "app/core/ServerCore.h"
#include "control/AppState.h"
#include "platform/sacn/SocketHub.h"
#include "remote/RemoteInputCoordinator.h"
#include "rendering/RenderEngine.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <algorithm>
#include <memory>
#include <variant>

namespace kel::tools {

namespace {

template <typename Channels, typename Values>
std::string valueLine(std::string_view name, const Channels& channels, const Values& values)
{
    // Pads the name to seven columns so the channel lists line up: "master" becomes "master " and
    // a layer name gets more padding.
    std::string line = fmt::format("{:<7}", name);
    for (const auto channel : channels)
        line += fmt::format(" {}={}", control::caseName(channel), control::valueOf(values, channel));
    return line + "\n";
}

// Only an image carries its path. Any alternative not listed reads "none".
std::string sourceKind(const rendering::LayerSourceReference& source)
{
    return std::visit(
        [](const auto& s) -> std::string {
            using T = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<T, rendering::ImageFileSource>)
                return "image " + s.path.string();
            else if constexpr (std::is_same_v<T, std::shared_ptr<rendering::VideoFrameSource>>)
                return "video";
            else if constexpr (std::is_same_v<T, std::shared_ptr<rendering::ShaderFrameSource>>)
                return "shader";
            else if constexpr (std::is_same_v<T, rendering::NDIReceiverSource>)
                return "ndi";
            else if constexpr (std::is_same_v<T, rendering::OMTReceiverSource>)
                return "omt";
            else
                return "none";
        },
        source);
}

std::string snapshotReport(const rendering::RenderStateStore::Reading& reading)
{
    // The version line always comes first. With no snapshot yet, it is the whole section.
    std::string text = fmt::format("snapshot version {}\n", reading.version);
    if (!reading.snapshot)
        return text;
    const auto& snapshot = *reading.snapshot;
    text += fmt::format("  dynamic video {}\n", snapshot.hasDynamicVideo);
    for (const auto& [layer, l] : snapshot.layers) {
        text += fmt::format(
            "  {}: source {}, red {:.4f} green {:.4f} blue {:.4f} intensity {:.4f} hue {:.4f} saturation {:.4f} "
            "contrast {:.4f} blur {:.4f} blend {} playback {:.7g} scale {:.4f} position ({:.4f}, {:.4f}) crop "
            "top {:.4f} bottom {:.4f} left {:.4f} right {:.4f} rotation {:.4f}\n",
            control::caseName(layer), sourceKind(l.source), l.red, l.green, l.blue, l.intensity, l.hueAngle,
            l.saturation, l.contrast, l.blurRadius, control::rawString(l.blendMode), l.playbackRate, l.scale,
            l.positionX, l.positionY, l.cropTop, l.cropBottom, l.cropLeft, l.cropRight, l.rotationRadians);
    }
    const auto& m = snapshot.master;
    const auto& k = m.keystone;
    text += fmt::format(
        "  master: intensity {:.4f} scale {:.4f} position ({:.4f}, {:.4f}) crop top {:.4f} bottom {:.4f} left "
        "{:.4f} right {:.4f} rotation {:.4f}\n"
        "  keystone: top left ({:.4f}, {:.4f}) top right ({:.4f}, {:.4f}) bottom left ({:.4f}, {:.4f}) bottom "
        "right ({:.4f}, {:.4f})\n",
        m.intensity, m.scale, m.positionX, m.positionY, m.cropTop, m.cropBottom, m.cropLeft, m.cropRight,
        m.rotationRadians, k.topLeftX, k.topLeftY, k.topRightX, k.topRightY, k.bottomLeftX, k.bottomLeftY,
        k.bottomRightX, k.bottomRightY);
    return text;
}

std::string diagnosticsReport(remote::SACNUniverseDiagnosticsStore& store)
{
    // Flooring to milliseconds makes the seconds of %T show three decimals.
    std::string text = fmt::format("diagnostics: {} packets", store.packetCount.get());
    if (const auto& last = store.lastPacketDate.get())
        text += fmt::format(", last at {:%F %T} UTC", std::chrono::floor<std::chrono::milliseconds>(*last));
    text += "\n";
    for (const auto& [universe, levels] : store.universeLevels.get()) {
        text += fmt::format("  universe {}:", universe);
        // Only the first 16 levels of each universe are shown, so levels must hold at least 16
        // entries.
        for (std::size_t i = 0; i < 16; ++i)
            text += fmt::format(" {}", levels[i]);
        text += "\n";
    }
    return text;
}

std::string hubReport(const sacn::SocketHub::Statistics& s)
{
    std::uint64_t rejected = 0;
    // The per-reason rejection counts are summed into one figure. Refused memberships are shown as
    // a count, not listed.
    for (const auto count : s.rejected)
        rejected += count;
    return fmt::format("socket: {} datagrams, {} accepted, {} ignored, {} for no receiver, {} rejected, {} "
                       "memberships held, {} refused\n",
                       s.datagramsReceived, s.accepted, s.ignored, s.noReceiver, rejected, s.membershipsHeld,
                       s.membershipsRefused.size());
}

}  // namespace

std::string valueTable(control::AppState& state)
{
    // The master line comes first, then one line per layer in the order layerStates() gives.
    std::string text = valueLine("master", control::kMasterChannels, state.masterState().values);
    for (const auto& [layer, layerState] : state.layerStates())
        text += valueLine(control::caseName(layer), control::kLayerChannels, layerState.values);
    return text;
}

std::string performanceReport(const std::optional<rendering::RenderPerformanceSnapshot>& performance,
                              const DeliveredFrames& delivered)
{
    // "1 frame" but "0 frames" or "2 frames". The gap is shown in whole milliseconds: 0.0416 s
    // reads "42 ms".
    const std::string counted =
        fmt::format("delivered {} frame{} in {:.1f} s, longest gap {:.0f} ms", delivered.frames,
                    delivered.frames == 1 ? "" : "s", delivered.seconds, delivered.longestGapSeconds * 1000);
    // Before the engine's first performance update, only the counted frames are shown.
    if (!performance)
        return "engine  no frame yet  " + counted + "\n";
    // Any tier that is neither full nor medium prints "low".
    const char* tier = performance->scaleTier == rendering::RenderScaleTier::full     ? "full"
                       : performance->scaleTier == rendering::RenderScaleTier::medium ? "medium"
                                                                                      : "low";
    return fmt::format("engine  fps {:.1f}  compose {:.1f} ms  present {:.1f} ms  tier {}  {}\n", performance->fps,
                       performance->composeMs, performance->presentMs, tier, counted);
}

std::string fullReport(app::ServerCore& core, const std::optional<rendering::RenderPerformanceSnapshot>& performance,
                       const DeliveredFrames& delivered)
{
    // The report is framed by "--- report" and "---" so a reader can split the output stream into
    // reports.
    std::string text = "--- report\n" + valueTable(*core.appState());
    text += snapshotReport(core.renderEngine()->stateStore()->read());
    text += performanceReport(performance, delivered);
    text += diagnosticsReport(core.remoteInputCoordinator()->diagnosticsStore());
    text += hubReport(core.sacnHub()->statistics());
    text += streamOutputReport(core);
    return text + "---\n";
}

// Members start in declaration order, and m_sampler comes last, so the thread runs only once the
// count, the times and the mutex exist. The starting count serves as both the last read and the
// last sampled value, so the first reading covers the time since construction.
DeliveredFrameCounter::DeliveredFrameCounter(std::function<std::uint64_t()> count)
    : m_count(std::move(count))
    , m_lastCount(m_count())
    , m_lastTime(Clock::now())
    , m_sampledCount(m_lastCount)
    , m_lastGrowth(m_lastTime)
    , m_sampler([this](std::stop_token stop) {
        // The jthread's destructor requests a stop and joins, so the loop ends within one sleep
        // and one sample.
        while (!stop.stop_requested()) {
            sample();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    })
{
}

DeliveredFrameCounter::~DeliveredFrameCounter() = default;

void DeliveredFrameCounter::sample()
{
    // The count and the clock are read before taking the lock, which keeps the locked part short.
    const std::uint64_t count = m_count();
    const auto now = Clock::now();
    std::lock_guard lock(m_mutex);
    if (count == m_sampledCount)
        return;
    // The gap runs from one growth to the next. Growth seen at 10 ms and again at 52 ms records 42
    // ms.
    m_longestGap = std::max(m_longestGap, now - m_lastGrowth);
    m_sampledCount = count;
    m_lastGrowth = now;
}

DeliveredFrames DeliveredFrameCounter::read()
{
    // Sampling first keeps a frame that just arrived from being counted as a stall still going on.
    sample();
    const std::uint64_t count = m_count();
    const auto now = Clock::now();
    Clock::duration longestGap;
    {
        std::lock_guard lock(m_mutex);
        // The time since the last growth counts too, so an ongoing stall shows up. The reset makes
        // each reading cover its own interval.
        longestGap = std::max(m_longestGap, now - m_lastGrowth);
        m_longestGap = {};
    }
    // The unsigned subtraction assumes the count never falls between readings.
    const DeliveredFrames gained{count - m_lastCount, std::chrono::duration<double>(now - m_lastTime).count(),
                                 std::chrono::duration<double>(longestGap).count()};
    // Only read() touches these two, so they need no lock.
    m_lastCount = count;
    m_lastTime = now;
    return gained;
}

ValueChangePrinter::ValueChangePrinter(control::AppState& state, std::function<void(const std::string&)> print)
    : m_print(std::move(print))
{
    auto follow = [this](auto& model, std::string prefix, const auto& channels) {
        // Each model gets its own shared copy of the last values. The callback captures it, so the
        // copy lives as long as the subscription.
        auto last = std::make_shared<std::decay_t<decltype(model.values())>>(model.values());
        // channels is captured by reference, so the list passed in must outlive the subscription.
        m_subscriptions.push_back(model.subscribeValueChanges([this, last, prefix, &channels](const auto& values) {
            for (const auto channel : channels) {
                const auto before = control::valueOf(*last, channel);
                const auto after = control::valueOf(values, channel);
                // Only changed channels print. An update that changes several channels prints
                // several lines with the same time stamp.
                if (before != after)
                    m_print(fmt::format("{:.3f}  {}.{} {} -> {}", secondsSinceStart(), prefix,
                                        control::caseName(channel), before, after));
            }
            *last = values;
        }));
    };
    follow(state.masterControlModel(), "master", control::kMasterChannels);
    for (const auto layer : control::kLayerIDs)
        follow(state.layerControlModel(layer), std::string(control::caseName(layer)), control::kLayerChannels);
}

double ValueChangePrinter::secondsSinceStart() const
{
    // The time is measured from m_start, which is set when the printer is constructed.
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
}

}  // namespace kel::tools
