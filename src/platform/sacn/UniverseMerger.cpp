/*
 * Keeps one entry per sending CID for a single universe and recomputes the delivered levels
 * whenever a source with levels changes. accept() filters and sequences a packet, then updates or
 * adds its source; expire() drops sources past the timeout. Both end in merge(), which builds the
 * result from m_sources anew on each call, so no merged state is kept between calls.
 */
#include "platform/sacn/UniverseMerger.h"

#include <algorithm>

namespace kel::sacn {

UniverseMerger::UniverseMerger(Settings settings)
    : m_settings(std::move(settings))
{
}

bool UniverseMerger::isOutOfOrder(uint8_t last, uint8_t next)
{
    // The difference is taken modulo 256 and read as signed, so wrap-around counts as forward.
    // Last 250 and next 5 gives 11 and is accepted. Next 240 gives −10 and next 250 gives 0, and
    // both are dropped. Next 230 gives −20 and is accepted again.
    const auto d = static_cast<int8_t>(static_cast<uint8_t>(next - last));
    return d <= 0 && d > -20;
}

std::optional<MergedData> UniverseMerger::accept(const DataPacket& packet, double now)
{
    if (packet.universe != m_settings.universe)
        return std::nullopt;
    if (m_settings.filteredSources.contains(packet.cid))
        return std::nullopt;
    // Before any tracking, so a source that only previews never takes a place.
    if (m_settings.filterPreview && packet.isPreview())
        return std::nullopt;

    auto it = std::find_if(m_sources.begin(), m_sources.end(),
                           [&](const Source& s) { return s.info.cid == packet.cid; });
    if (it == m_sources.end()) {
        // Sources send their termination three times; an unknown one (or one
        // already removed) must not come back to life from it.
        if (packet.isStreamTerminated())
            return std::nullopt;
        if (m_sources.size() >= m_settings.sourceLimit)
            return std::nullopt;
        Source source;
        source.info.cid = packet.cid;
        m_sources.push_back(std::move(source));
        it = std::prev(m_sources.end());
    } else {
        if (isOutOfOrder(it->lastSequence, packet.sequence))
            return std::nullopt;
        if (packet.isStreamTerminated()) {
            const bool hadLevels = it->hasLevels;
            m_sources.erase(it);
            return hadLevels ? merge() : std::nullopt;
        }
    }

    Source& source = *it;
    source.info.name.assign(packet.sourceName);
    source.info.priority = packet.priority;
    source.lastSequence = packet.sequence;
    // Sequence and last-seen time are kept for every start code, so a source sending only
    // non-level packets still counts as alive.
    source.lastSeen = now;
    if (packet.startCode != 0x00)
        return std::nullopt;
    source.hasLevels = true;
    source.levels.assign(packet.slots.begin(), packet.slots.end());
    return merge();
}

std::optional<MergedData> UniverseMerger::expire(double now)
{
    bool removedLevels = false;
    std::erase_if(m_sources, [&](const Source& s) {
        const bool lost = now - s.lastSeen > kSourceTimeout;
        removedLevels = removedLevels || (lost && s.hasLevels);
        return lost;
    });
    return removedLevels ? merge() : std::nullopt;
}

std::optional<MergedData> UniverseMerger::merge() const
{
    int best = -1;
    for (const Source& s : m_sources) {
        if (s.hasLevels)
            best = std::max(best, int{s.info.priority});
    }
    if (best < 0)
        return std::nullopt;  // nobody left with levels: the last look holds

    MergedData data;
    data.universe = m_settings.universe;
    for (const Source& s : m_sources) {
        data.activeSources.push_back(s.info);
        if (!s.hasLevels || s.info.priority != best)
            continue;
        data.winningSources.push_back(s.info);
        if (s.levels.size() > data.levels.size())
            data.levels.resize(s.levels.size(), 0);
        // Winners of equal priority merge per slot by maximum, and a shorter one counts as 0 past
        // its end: [10, 200] and [50, 20, 30] give [50, 200, 30].
        for (std::size_t i = 0; i < s.levels.size(); ++i)
            data.levels[i] = std::max(data.levels[i], s.levels[i]);
    }
    return data;
}

}  // namespace kel::sacn
