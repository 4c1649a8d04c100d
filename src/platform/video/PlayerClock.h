#pragma once

#include <optional>

namespace kel::video {

// The playback position of one item as a pure function of host time (seconds
// on the MediaClock): an anchor pair (item time, host time) plus a rate, and
// an end that is known once the last frame has been decoded. Not thread-safe:
// VideoOutput guards its instance.
class PlayerClock {
public:
    // Before start() the item time is 0 whatever the host time. The rate may
    // be set before; start() then plays at it.
    void start(double hostNow);
    bool started() const { return m_started; }

    // Re-anchors at `hostNow` so the item time is continuous; a rate of 0
    // (or anything not above 0) freezes it.
    void setRate(double hostNow, double rate);
    double rate() const { return m_rate; }

    void seek(double hostNow, double itemTime);

    void setEndTime(double endTime) { m_endTime = endTime; }
    std::optional<double> endTime() const { return m_endTime; }

    // clamp(anchorItem + max(0, host − anchorHost) × rate, 0, endTime).
    double itemTime(double hostTime) const;
    // The end is known and the item time has reached it.
    bool atEnd(double hostTime) const;

private:
    double m_anchorItem = 0.0;
    double m_anchorHost = 0.0;
    double m_rate = 0.0;
    std::optional<double> m_endTime;
    bool m_started = false;
};

}  // namespace kel::video
