/*
 * Keeps item time as a line through one anchor pair. start() and seek() set the anchor, setRate()
 * moves it to the current point before changing the slope, and itemTime() reads the line.
 */
#include "platform/video/PlayerClock.h"

#include <algorithm>
#include <cmath>

namespace kel::video {

void PlayerClock::start(double hostNow)
{
    m_anchorItem = 0.0;
    m_anchorHost = hostNow;
    m_started = true;
}

void PlayerClock::setRate(double hostNow, double rate)
{
    if (m_started) {
        // At item 10 s, rate 1 and host 100, a rate of 2 set at host 104 anchors at 14, giving
        // item 16 at host 105.
        m_anchorItem = itemTime(hostNow);
        m_anchorHost = hostNow;
    }
    m_rate = std::isfinite(rate) && rate > 0.0 ? rate : 0.0;
}

void PlayerClock::seek(double hostNow, double itemTime)
{
    m_anchorItem = itemTime;
    m_anchorHost = hostNow;
    m_started = true;
}

double PlayerClock::itemTime(double hostTime) const
{
    if (!m_started)
        return 0.0;
    double t = m_anchorItem + std::max(0.0, hostTime - m_anchorHost) * m_rate;
    if (m_endTime)
        t = std::min(t, *m_endTime);
    return std::max(t, 0.0);
}

bool PlayerClock::atEnd(double hostTime) const
{
    return m_started && m_endTime && itemTime(hostTime) >= *m_endTime;
}

}  // namespace kel::video
