#pragma once

#include "platform/Observable.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>

namespace kel::remote {

// The latest 512 levels of each watched universe, a packet count and the time
// of the last packet, as observable values. Fed by the remote-input
// coordinator from the diagnostics receiver; it never influences channel
// values. Main thread only; owned by the coordinator.
class SACNUniverseDiagnosticsStore {
public:
    static constexpr std::size_t kLevelCount = 512;
    using Levels = std::array<uint8_t, kLevelCount>;
    using TimePoint = std::chrono::system_clock::time_point;
    using Clock = std::function<TimePoint()>;

    // Empty: the system clock.
    explicit SACNUniverseDiagnosticsStore(Clock now = {});

    // One report: the levels of `universe`, normalised to 512. An entry equal
    // to the one held is not published again; the count and the time are.
    void record(uint16_t universe, std::span<const uint8_t> levels);

    // The first 512 levels, padded with zeros.
    static Levels normalizedLevels(std::span<const uint8_t> levels);

    Observable<std::map<uint16_t, Levels>> universeLevels;
    Observable<uint64_t> packetCount{0};
    Observable<std::optional<TimePoint>> lastPacketDate;

private:
    Clock m_now;
};

}  // namespace kel::remote
