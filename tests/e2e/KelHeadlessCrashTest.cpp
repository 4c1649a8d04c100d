// Killing kel-headless while a console streams values never loses more than
// the last quarter second: the control state on disk stays whole and recent.
#include "control/ControlStateCodec.h"
#include "platform/ProcessThreads.h"
#include "e2e/ChildProcess.h"
#include "support/E131PacketBuilder.h"
#include "support/FileText.h"
#include "support/ProcessState.h"
#include "support/TempDir.h"
#include "support/UdpSender.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

namespace kel::test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kRuns = 20;
constexpr auto kPacketInterval = std::chrono::microseconds(1'000'000 / 44);
// The save throttle's window plus one render tick; the table shows the ages.
// The assertion allows as much again for the work of carrying a value to the
// file, which a sanitizer slows, plus the time the threads that carry it
// waited for a core during the run: a loaded machine delays the saves by
// that much and no more. On a quiet machine that wait is near nothing, and a
// file that stops following the stream (a save, then none) holds a value
// whose age at the later kills is most of the run.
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

std::filesystem::path taskFile(pid_t pid, pid_t tid, const char* name)
{
    return std::filesystem::path("/proc") / std::to_string(pid) / "task" / std::to_string(tid) / name;
}

// The tool's threads that carry a value from its socket to the file: the
// main thread, which applies the values and saves, and the sACN threads,
// which receive and hand them on (their names are cut to 15 bytes).
std::vector<pid_t> carryingThreads(pid_t pid)
{
    std::vector<pid_t> threads;
    for (const pid_t tid : threadsOf(pid)) {
        if (tid == pid || readFileText(taskFile(pid, tid, "comm")).starts_with("kel.remote.sacn"))
            threads.push_back(tid);
    }
    return threads;
}

// The time each of those threads has waited for a core so far (the second
// figure of its schedstat). The kernel counts a wait only once the thread
// gets a core, so read this after the threads stopped.
std::map<pid_t, std::chrono::nanoseconds> waitedForACore(pid_t pid)
{
    std::map<pid_t, std::chrono::nanoseconds> waited;
    for (const pid_t tid : carryingThreads(pid)) {
        std::istringstream figures(readFileText(taskFile(pid, tid, "schedstat")));
        long long ran = 0;
        long long waiting = 0;
        if (figures >> ran >> waiting)
            waited[tid] = std::chrono::nanoseconds(waiting);
    }
    return waited;
}

std::chrono::milliseconds waitedBetween(const std::map<pid_t, std::chrono::nanoseconds>& before,
                                        const std::map<pid_t, std::chrono::nanoseconds>& after)
{
    std::chrono::nanoseconds total{0};
    for (const auto& [tid, waited] : after) {
        const auto earlier = before.find(tid);
        total += waited - (earlier == before.end() ? std::chrono::nanoseconds{0} : earlier->second);
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(total);
}

// Whether every thread of the process has stopped (after SIGSTOP).
bool allThreadsStopped(pid_t pid)
{
    const auto threads = threadsOf(pid);
    return !threads.empty() && std::all_of(threads.begin(), threads.end(), [pid](pid_t tid) {
        const char state = stateInStat(taskFile(pid, tid, "stat"));
        return state == 'T' || state == 't';
    });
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
    std::string table = "run  kill after  file: run, value  value age at kill  waited for a core\n";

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
        const auto waitedBefore = waitedForACore(tool.pid());
        CounterStream stream(*port, static_cast<std::uint8_t>(run));
        ASSERT_TRUE(tool.waitForLine("l1.intensity ", kHangGuard)) << tool.output();
        std::this_thread::sleep_for(killAfter);
        // Stopped, then killed: a stopped process writes nothing more, so the
        // file is what a kill at this moment leaves, and each thread, on its
        // way to the stop, has its waits up to here counted (with its wait to
        // reach the stop, which only a loaded machine makes long).
        const auto killedAt = Clock::now();
        tool.signal(SIGSTOP);
        const auto stopDeadline = Clock::now() + kHangGuard;
        bool stopped = false;
        while (!(stopped = allThreadsStopped(tool.pid())) && Clock::now() < stopDeadline)
            std::this_thread::sleep_for(1ms);
        ASSERT_TRUE(stopped) << "run " << run;
        const auto waited = waitedBetween(waitedBefore, waitedForACore(tool.pid()));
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
        EXPECT_LE(age, kMostStale + kLoadAllowance + waited) << "run " << run;
        char row[112];
        std::snprintf(row, sizeof row, "%3d  %7lld ms  %4d, %5d  %8lld ms  %8lld ms\n", run,
                      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(killAfter).count()),
                      fileRun, value, static_cast<long long>(age.count()), static_cast<long long>(waited.count()));
        table += row;
    }
    std::printf("%s", table.c_str());
}

}  // namespace
}  // namespace kel::test
