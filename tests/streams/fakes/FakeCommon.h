#pragma once

// Pieces both test runtimes share: the send side (records, gate, delay,
// bench stamps, recording for people), the folder of the library itself and
// the seed files. Compiled into each runtime on its own.

#include "FakeRuntimeControl.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace fake {

inline std::uint64_t checksumRows(const std::uint8_t* data, int width, int height, int stride)
{
    std::uint64_t hash = 1469598103934665603ull;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = data + std::size_t(y) * std::size_t(stride);
        for (int x = 0; x < width * 4; ++x) {
            hash ^= row[x];
            hash *= 1099511628211ull;
        }
    }
    return hash;
}

// The folder this runtime was loaded from, found through an address inside it.
inline std::string libraryFolder()
{
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&libraryFolder), &info) || !info.dli_fname)
        return {};
    std::string path = info.dli_fname;
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

inline std::vector<std::string> readLines(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

// Everything the send function of one runtime does besides talking to the
// network: recorded frames, a delay, a gate, bench stamps and the files that
// people look at.
class SendSide {
public:
    explicit SendSide(const char* protocol)
        : m_protocol(protocol)
    {
    }

    void reset()
    {
        std::lock_guard lock(m_mutex);
        m_frames.clear();
        m_stamps.clear();
        m_delayMs = 0;
        m_gateClosed = false;
        m_blocked = 0;
        m_bench = false;
        m_cv.notify_all();
    }

    // Called by the runtime's send function; returns when the runtime is
    // "done" with the memory.
    void send(FakeSentFrame frame, const std::uint8_t* data)
    {
        std::unique_lock lock(m_mutex);
        if (m_bench) {
            if (m_stamps.size() < 1'000'000)
                m_stamps.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                       std::chrono::steady_clock::now().time_since_epoch())
                                       .count());
            return;
        }
        ++m_blocked;
        m_cv.notify_all();
        m_cv.wait(lock, [&] { return !m_gateClosed; });
        --m_blocked;
        const int delay = m_delayMs;
        lock.unlock();
        if (delay > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        frame.checksum = checksumRows(data, frame.width, frame.height, frame.stride);
        record(frame, data);
        lock.lock();
        if (m_frames.size() < 100'000)
            m_frames.push_back(frame);
    }

    int sent(int index, FakeSentFrame* out)
    {
        std::lock_guard lock(m_mutex);
        if (index < 0 || std::size_t(index) >= m_frames.size())
            return 0;
        *out = m_frames[std::size_t(index)];
        return 1;
    }

    std::int64_t count()
    {
        std::lock_guard lock(m_mutex);
        return std::int64_t(m_frames.size());
    }

    void setDelay(int ms)
    {
        std::lock_guard lock(m_mutex);
        m_delayMs = ms;
    }
    void closeGate()
    {
        std::lock_guard lock(m_mutex);
        m_gateClosed = true;
    }
    void openGate()
    {
        std::lock_guard lock(m_mutex);
        m_gateClosed = false;
        m_cv.notify_all();
    }
    int waitBlocked(int timeoutMs)
    {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_blocked > 0; }) ? 1 : 0;
    }
    void setBench(bool on)
    {
        std::lock_guard lock(m_mutex);
        m_bench = on;
        m_stamps.clear();
    }
    std::int64_t stamp(int index)
    {
        std::lock_guard lock(m_mutex);
        return index >= 0 && std::size_t(index) < m_stamps.size() ? m_stamps[std::size_t(index)] : -1;
    }

private:
    // With a folder fake-record beside the library: the newest frame as a
    // PPM, one line per second in sent.log, and one line per frame in
    // frames.log (its number, the centre pixel as RRGGBB and the checksum),
    // for checking that no frame between two pictures shows neither.
    void record(const FakeSentFrame& frame, const std::uint8_t* data)
    {
        std::lock_guard lock(m_recordMutex);
        if (m_recordFolder.empty()) {
            m_recordFolder = libraryFolder() + "/fake-record";
            m_framesLog = std::fopen((m_recordFolder + "/frames.log").c_str(), "a");
        }
        if (m_framesLog && frame.width > 0 && frame.height > 0) {
            const std::uint8_t* centre = data + std::size_t(frame.height / 2) * std::size_t(frame.stride) +
                                         std::size_t(frame.width / 2) * 4;
            std::fprintf(m_framesLog, "%s %lld %02x%02x%02x %016llx\n", m_protocol,
                         static_cast<long long>(m_framesLogged++), centre[2], centre[1], centre[0],
                         static_cast<unsigned long long>(frame.checksum));
            std::fflush(m_framesLog);
        }
        ++m_framesThisSecond;
        const auto now = std::chrono::steady_clock::now();
        if (m_lastWrite.time_since_epoch().count() != 0 && now - m_lastWrite < std::chrono::seconds(1))
            return;
        FILE* probe = std::fopen((m_recordFolder + "/sent.log").c_str(), "a");
        if (!probe)
            return;
        std::fprintf(probe, "%s %dx%d %d/%d frames %lld\n", m_protocol, frame.width, frame.height, frame.frameRateN,
                     frame.frameRateD, static_cast<long long>(m_framesThisSecond));
        std::fclose(probe);
        m_framesThisSecond = 0;
        m_lastWrite = now;
        const std::string ppmPath = m_recordFolder + "/" + m_protocol + "-last.ppm";
        const std::string temporary = ppmPath + ".tmp";
        if (FILE* ppm = std::fopen(temporary.c_str(), "wb")) {
            std::fprintf(ppm, "P6\n%d %d\n255\n", frame.width, frame.height);
            std::vector<std::uint8_t> row(std::size_t(frame.width) * 3);
            for (int y = 0; y < frame.height; ++y) {
                const std::uint8_t* source = data + std::size_t(y) * std::size_t(frame.stride);
                for (int x = 0; x < frame.width; ++x) {
                    row[std::size_t(x) * 3] = source[x * 4 + 2];
                    row[std::size_t(x) * 3 + 1] = source[x * 4 + 1];
                    row[std::size_t(x) * 3 + 2] = source[x * 4];
                }
                std::fwrite(row.data(), 1, row.size(), ppm);
            }
            std::fclose(ppm);
            std::rename(temporary.c_str(), ppmPath.c_str());
        }
    }

    const char* m_protocol;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<FakeSentFrame> m_frames;
    std::vector<std::int64_t> m_stamps;
    int m_delayMs = 0;
    bool m_gateClosed = false;
    int m_blocked = 0;
    bool m_bench = false;
    std::mutex m_recordMutex;
    std::string m_recordFolder;
    FILE* m_framesLog = nullptr;  // open while the runtime is loaded
    std::int64_t m_framesLogged = 0;
    std::int64_t m_framesThisSecond = 0;
    std::chrono::steady_clock::time_point m_lastWrite{};
};

}  // namespace fake
