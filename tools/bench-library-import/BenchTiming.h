/*
 * Wraps the main executor and main timer so that each task they run times itself and raises a
 * shared MainThreadStats maximum, and wraps the persistence store so that loads and saves are
 * timed. Both wrappers hold the stats by reference, so the stats must outlive them and any task
 * still queued. ImportFigures gathers the numbers a run reports.
 */
#pragma once

// Main-thread timing and a counting library store, shared by the runs of
// bench-library-import.

#include "library/persistence/LibraryPersistenceStore.h"
#include "platform/MainExecutor.h"
#include "platform/MainTimer.h"
#include "platform/QtMainTimer.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline double msSince(Clock::time_point start, Clock::time_point end = Clock::now())
{
    // Returns fractional milliseconds; with the default end, a start 2.5 ms ago yields 2.5.
    return std::chrono::duration<double, std::milli>(end - start).count();
}

struct MainThreadStats {
    double longestTaskMs = 0;
    // Keeps only the maximum: a 3 ms task after a 7 ms one leaves 7.
    void record(Clock::time_point start) { longestTaskMs = std::max(longestTaskMs, msSince(start)); }
};

class TimingExecutor final : public kel::MainExecutor {
public:
    TimingExecutor(std::shared_ptr<kel::MainExecutor> inner, MainThreadStats& stats)
        : m_inner(std::move(inner))
        , m_stats(stats)
    {
    }
    void post(std::function<void()> work) override
    {
        // The clock starts inside the posted lambda, so time spent waiting in the inner queue is
        // not counted.
        m_inner->post([work = std::move(work), stats = &m_stats] {
            const auto start = Clock::now();
            work();
            stats->record(start);
        });
    }

private:
    std::shared_ptr<kel::MainExecutor> m_inner;
    MainThreadStats& m_stats;
};

class TimingMainTimer final : public kel::MainTimer {
public:
    explicit TimingMainTimer(MainThreadStats& stats)
        : m_stats(stats)
    {
    }
    Token schedule(std::chrono::milliseconds delay, std::function<void()> work) override
    {
        // Only the callback's own run is timed, not the scheduling delay.
        return m_inner.schedule(delay, [work = std::move(work), stats = &m_stats] {
            const auto start = Clock::now();
            work();
            stats->record(start);
        });
    }

private:
    kel::QtMainTimer m_inner;
    MainThreadStats& m_stats;
};

// The real store, with every save counted and timed.
class CountingPersistence final : public kel::library::LibraryPersisting {
public:
    explicit CountingPersistence(fs::path file)
        : m_store(file)
        , m_file(std::move(file))
    {
    }
    kel::library::LibraryLoadResult load() override
    {
        const auto start = Clock::now();
        auto result = m_store.load();
        loadMs = msSince(start);
        return result;
    }
    kel::Result<void> save(const std::vector<kel::library::PersistedSlotRecord>& records) override
    {
        const auto start = Clock::now();
        auto written = m_store.save(records);
        lastSaveEnd = Clock::now();
        saveMs.push_back(msSince(start, lastSaveEnd));
        std::error_code error;
        // Adds the whole file size after each save, so the total grows with every save; a failed
        // size query adds nothing.
        const auto size = fs::file_size(m_file, error);
        if (!error)
            bytesWritten += size;
        return written;
    }

    double loadMs = 0;
    std::vector<double> saveMs;
    std::uintmax_t bytesWritten = 0;
    Clock::time_point lastSaveEnd{};

private:
    kel::library::LibraryPersistenceStore m_store;
    fs::path m_file;
};

struct ImportFigures {
    double appliedMs = 0;
    double savedMs = 0;
    std::size_t writes = 0;
    std::uintmax_t bytesWritten = 0;
    std::uintmax_t finalSize = 0;
    double saveP50 = 0;
    double saveMax = 0;
    double longestTaskMs = 0;
};

}  // namespace bench
