#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace kel::video {

// A snapshot of the counters of one source over all items it has loaded.
struct VideoStatistics {
    std::uint64_t itemsOpened = 0;
    std::uint64_t itemsFailed = 0;
    std::uint64_t framesDecoded = 0;
    std::uint64_t framesConverted = 0;
    std::uint64_t framesDroppedLate = 0;
    std::uint64_t endEvents = 0;
    std::uint64_t loopSeeks = 0;
    double decodeSeconds = 0.0;   // demux + decode, summed over frames
    double convertSeconds = 0.0;  // conversion into BGRA, summed over frames
};

// The live counters, shared by a source and the items it loads; written on
// decode threads, read anywhere. Per-frame timings keep the newest
// kMaxSamples values for percentiles.
class VideoCounters {
public:
    static constexpr std::size_t kMaxSamples = 8192;

    std::atomic<std::uint64_t> itemsOpened{0};
    std::atomic<std::uint64_t> itemsFailed{0};
    std::atomic<std::uint64_t> framesDecoded{0};
    std::atomic<std::uint64_t> framesConverted{0};
    std::atomic<std::uint64_t> framesDroppedLate{0};
    std::atomic<std::uint64_t> endEvents{0};
    std::atomic<std::uint64_t> loopSeeks{0};

    void addDecodeTime(double seconds) { addSample(m_decodeSeconds, m_decodeSamples, seconds); }
    void addConvertTime(double seconds) { addSample(m_convertSeconds, m_convertSamples, seconds); }

    VideoStatistics snapshot() const;
    // The newest per-frame times, in seconds, in no particular order.
    std::vector<double> decodeSamples() const;
    std::vector<double> convertSamples() const;

private:
    struct Samples {
        std::vector<double> values;
        std::size_t next = 0;
    };
    void addSample(double& sum, Samples& samples, double seconds);

    mutable std::mutex m_mutex;  // guards the sums and samples below
    double m_decodeSeconds = 0.0;
    double m_convertSeconds = 0.0;
    Samples m_decodeSamples;
    Samples m_convertSamples;
};

}  // namespace kel::video
