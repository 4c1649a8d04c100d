// Killing kel-headless while a console streams values never loses more than
// the last quarter second: the control state on disk stays whole and recent.
#include "control/ControlStateCodec.h"
#include "e2e/ChildProcess.h"
#include "support/E131PacketBuilder.h"
#include "support/FileText.h"
#include "support/TempDir.h"
#include "support/UdpSender.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <optional>
#include <regex>
#include <thread>

namespace kel::test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kRuns = 20;
constexpr auto kPacketInterval = std::chrono::microseconds(1'000'000 / 44);
// The save throttle's window plus one render tick; the table shows the ages.
// The assertion allows as much again for a main loop that a loaded machine
// delays, plus the delay the tool showed in applying the stream's first
// value: a machine that slow delays the saves alike. A missing trailing save
// would leave that first value, whose age at the later kills is the kill
// moment plus that same delay, so the check still fails it.
constexpr auto kMostStale = 250ms + std::chrono::microseconds(1'000'000 / 30);
constexpr auto kLoadAllowance = 250ms;

// The tool's folder lives in memory where the machine has such a folder:
// the test is about what a killed process leaves on disk, which a save's
// fsync does not change. On a disk busy writing back a build, that fsync
// took over a second, and the file still held the previous run's value
// 1050 ms into a run.
std::filesystem::path foldersParent()
{
    const std::filesystem::path memory = "/dev/shm";
    std::error_code error;
    if (std::filesystem::is_directory(memory, error) && ::access(memory.c_str(), W_OK | X_OK) == 0)
        return memory;
    return std::filesystem::temp_directory_path();
}

// The value of the tool's first "l1.intensity OLD -> NEW" line.
std::optional<std::uint8_t> firstAppliedValue(const std::string& output)
{
    static const std::regex pattern(R"(l1\.intensity \d+ -> (\d+))");
    std::smatch match;
    if (!std::regex_search(output, match, pattern))
        return std::nullopt;
    const int value = std::stoi(match[1]);
    if (value < 1 || value > 255)
        return std::nullopt;
    return static_cast<std::uint8_t>(value);
}

std::vector<std::string> interruptedWrites(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const auto name = entry.path().filename().string();
        if (name.starts_with(".control_state.json."))
            names.push_back(name);
    }
    return names;
}

// Streams l1.intensity = 1, 2, 3 … (and l1.red = the run number) at 44
// packets a second, remembering when each value went out.
class CounterStream {
public:
    CounterStream(std::uint16_t port, std::uint8_t run)
        : m_thread([this, port, run] { stream(port, run); })
    {
    }
    ~CounterStream() { stop(); }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    std::optional<Clock::time_point> sentAt(std::uint8_t value) const
    {
        std::lock_guard lock(m_mutex);
        if (value == 0 || value > m_sent.size())
            return std::nullopt;
        return m_sent[value - 1];
    }

private:
    void stream(std::uint16_t port, std::uint8_t run)
    {
        UdpSender sender;
        std::uint8_t sequence = 1;
        auto next = m_started;
        for (std::uint8_t value = 1; value < 255 && !m_stop; ++value) {
            std::this_thread::sleep_until(next);
            next += kPacketInterval;
            const auto packet = E131PacketBuilder().universe(1).sequence(sequence++).level(31, value).level(32, run).build();
            {
                std::lock_guard lock(m_mutex);
                m_sent.push_back(Clock::now());
            }
            sender.send(packet, "127.0.0.1", port);
        }
    }

    Clock::time_point m_started = Clock::now();
    mutable std::mutex m_mutex;
    std::vector<Clock::time_point> m_sent;  // value v at v - 1
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

std::optional<std::uint16_t> startedOnPort(ChildProcess& tool)
{
    const auto line = tool.readLine(kHangGuard);
    std::smatch match;
    static const std::regex pattern(R"(^listening on 127\.0\.0\.1:(\d+),)");
    if (!line || !std::regex_search(*line, match, pattern))
        return std::nullopt;
    return static_cast<std::uint16_t>(std::stoi(match[1]));
}

TEST(KelHeadlessCrashTest, AKillLosesAtMostTheLastQuarterSecond)
{
    TempDir dir(foldersParent());
    const auto folder = dir.path() / "Kelvarin";
    const auto file = folder / "control_state.json";
    const std::vector<std::string> arguments{"--retain", "--data-dir", dir.path().string(), "--bind", "127.0.0.1",
                                             "--port", "0", "--canvas", "64x36"};
    std::string table = "run  kill after  file: run, value  value age at kill  first value applied after\n";

    for (int run = 1; run <= kRuns + 1; ++run) {
        ChildProcess tool(KEL_HEADLESS_PATH, arguments);
        const auto port = startedOnPort(tool);
        ASSERT_TRUE(port) << tool.output() << tool.errors();
        // The store of the new start removed what the kill interrupted.
        EXPECT_TRUE(interruptedWrites(folder).empty()) << "run " << run;
        if (run > kRuns) {
            tool.signal(SIGTERM);
            EXPECT_EQ(tool.wait(kHangGuard), 0);
            break;
        }

        // Kill moments spread from 0.4 s to 1.35 s into the stream as the
        // tool follows it: from its first change, which a busy machine can
        // delay.
        const auto killAfter = 400ms + (run - 1) * 50ms;
        CounterStream stream(*port, static_cast<std::uint8_t>(run));
        ASSERT_TRUE(tool.waitForLine("l1.intensity ", kHangGuard)) << tool.output();
        const auto applied = Clock::now();
        const auto first = firstAppliedValue(tool.output());
        ASSERT_TRUE(first) << tool.output();
        const auto firstSent = stream.sentAt(*first);
        ASSERT_TRUE(firstSent) << "run " << run << ": value " << int(*first) << " was never sent";
        const auto lag = std::chrono::duration_cast<std::chrono::milliseconds>(applied - *firstSent);
        std::this_thread::sleep_for(killAfter);
        const auto killedAt = Clock::now();
        tool.signal(SIGKILL);
        ASSERT_TRUE(tool.wait(kHangGuard));
        stream.stop();

        ASSERT_TRUE(std::filesystem::exists(file)) << "run " << run;
        const auto decoded = control::decodeControlState(readFileText(file));
        ASSERT_TRUE(decoded) << "run " << run << ": " << readFileText(file);
        std::uint16_t fileRun = 0;
        std::uint16_t value = 0;
        for (const auto& layer : decoded->layers) {
            if (layer.layerID == 1) {
                value = layer.channelValues.contains(1) ? layer.channelValues.at(1) : 0;
                fileRun = layer.channelValues.contains(2) ? layer.channelValues.at(2) : 0;
            }
        }
        EXPECT_EQ(fileRun, run) << "the file holds no value of this run";
        const auto sent = stream.sentAt(static_cast<std::uint8_t>(value));
        ASSERT_TRUE(sent) << "run " << run << ": value " << value << " was never sent";
        const auto age = std::chrono::duration_cast<std::chrono::milliseconds>(killedAt - *sent);
        EXPECT_LE(age, kMostStale + kLoadAllowance + lag) << "run " << run;
        char row[112];
        std::snprintf(row, sizeof row, "%3d  %7lld ms  %4d, %5d  %8lld ms  %8lld ms\n", run,
                      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(killAfter).count()),
                      fileRun, value, static_cast<long long>(age.count()), static_cast<long long>(lag.count()));
        table += row;
    }
    std::printf("%s", table.c_str());
}

}  // namespace
}  // namespace kel::test
