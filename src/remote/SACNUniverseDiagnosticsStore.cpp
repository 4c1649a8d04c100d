/*
 * Keeps the latest 512 levels of each universe, a packet count and the last packet time as
 * observable values. record() republishes the map only when that universe's levels changed, but
 * always advances the count and the time.
 */
#include "remote/SACNUniverseDiagnosticsStore.h"

#include <algorithm>

namespace kel::remote {

SACNUniverseDiagnosticsStore::SACNUniverseDiagnosticsStore(Clock now)
    : m_now(now ? std::move(now) : Clock([] { return std::chrono::system_clock::now(); }))
{
}

SACNUniverseDiagnosticsStore::Levels SACNUniverseDiagnosticsStore::normalizedLevels(std::span<const uint8_t> levels)
{
    Levels normalized{};
    // 600 levels keep the first 512. 24 levels fill slots 0...23, and the rest stay zero from the
    // value initialisation.
    std::copy_n(levels.begin(), std::min(levels.size(), kLevelCount), normalized.begin());
    return normalized;
}

void SACNUniverseDiagnosticsStore::record(uint16_t universe, std::span<const uint8_t> levels)
{
    const Levels normalized = normalizedLevels(levels);
    const TimePoint now = m_now();
    const auto& current = universeLevels.get();
    // Copies the whole map and sets it, so observers see a new map only when this universe is new
    // or its levels differ.
    if (const auto it = current.find(universe); it == current.end() || it->second != normalized) {
        auto next = current;
        next[universe] = normalized;
        universeLevels.set(std::move(next));
    }
    // Counted for every report, even when the levels are unchanged.
    packetCount.set(packetCount.get() + 1);
    lastPacketDate.set(now);
}

}  // namespace kel::remote
