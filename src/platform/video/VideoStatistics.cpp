/*
 * Accumulates per-frame decode and conversion times into running sums and bounded sample rings,
 * all guarded by one mutex. The plain counters are atomics that are read without that mutex, and
 * snapshot combines both kinds.
 */
#include "platform/video/VideoStatistics.h"

namespace kel::video {

void VideoCounters::addSample(double& sum, Samples& samples, double seconds)
{
    std::lock_guard lock(m_mutex);
    sum += seconds;
    // The ring grows until it holds kMaxSamples values. After that each sample overwrites the
    // oldest one, and next wraps from 8191 back to 0, so the sums count every frame while the
    // samples keep only the newest 8192.
    if (samples.values.size() < kMaxSamples) {
        samples.values.push_back(seconds);
        return;
    }
    samples.values[samples.next] = seconds;
    samples.next = (samples.next + 1) % kMaxSamples;
}

VideoStatistics VideoCounters::snapshot() const
{
    VideoStatistics s;
    s.itemsOpened = itemsOpened.load();
    s.itemsFailed = itemsFailed.load();
    s.framesDecoded = framesDecoded.load();
    s.framesConverted = framesConverted.load();
    s.framesDroppedLate = framesDroppedLate.load();
    s.endEvents = endEvents.load();
    s.loopSeeks = loopSeeks.load();
    std::lock_guard lock(m_mutex);
    s.decodeSeconds = m_decodeSeconds;
    s.convertSeconds = m_convertSeconds;
    return s;
}

std::vector<double> VideoCounters::decodeSamples() const
{
    std::lock_guard lock(m_mutex);
    return m_decodeSamples.values;
}

std::vector<double> VideoCounters::convertSamples() const
{
    std::lock_guard lock(m_mutex);
    return m_convertSamples.values;
}

}  // namespace kel::video
