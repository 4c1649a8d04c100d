#pragma once

#include "platform/sacn/E131Packet.h"
#include "platform/sacn/MergedData.h"

#include <cstddef>
#include <optional>
#include <set>
#include <vector>

namespace kel::sacn {

// Source tracking and merging for one universe, without sockets or clocks:
// the caller passes the time in seconds. Takes packets already parsed and
// addressed to this universe, and applies, in order: the filtered CIDs,
// preview filtering, termination from unknown sources, the sequence rule,
// termination from known sources, the source limit. Among the sources that
// sent levels, the highest priority wins and its sources merge by highest
// level per slot. accept() and expire() return what to deliver, if anything.
// Not thread-safe: its owner serialises calls.
class UniverseMerger {
public:
    static constexpr double kSourceTimeout = 2.5;  // seconds without data

    struct Settings {
        uint16_t universe = 1;
        std::size_t sourceLimit = 4;
        bool filterPreview = true;
        std::set<Cid> filteredSources;
    };

    explicit UniverseMerger(Settings settings);

    std::optional<MergedData> accept(const DataPacket& packet, double now);
    // Removes sources silent for more than kSourceTimeout.
    std::optional<MergedData> expire(double now);

    std::size_t sourceCount() const { return m_sources.size(); }
    const Settings& settings() const { return m_settings; }

    // The sequence rule: a packet whose number is at most 19 behind the last
    // accepted one (or equal to it) is out of order.
    static bool isOutOfOrder(uint8_t last, uint8_t next);

private:
    struct Source {
        SourceInfo info;
        uint8_t lastSequence = 0;
        double lastSeen = 0;
        bool hasLevels = false;
        std::vector<uint8_t> levels;
    };

    std::optional<MergedData> merge() const;

    Settings m_settings;
    std::vector<Source> m_sources;  // arrival order; at most sourceLimit
};

}  // namespace kel::sacn
