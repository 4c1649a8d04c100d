/*
 * Keeps one record per layer: the last own image and its source. On calls without a fresh image,
 * it replays that image while the source is loading. The hold is timed from the first call that
 * lacked an image, and the record is erased once the hold ends.
 */
#include "rendering/LastFrameHold.h"

namespace kel::rendering {

gfx::Image LastFrameHold::shown(control::LayerID layer, gfx::Image fresh, SourceIdentity source, bool loading,
                                double time)
{
    if (fresh) {
        m_held[layer] = {fresh, source, std::nullopt};
        return fresh;
    }
    const auto held = m_held.find(layer);
    if (held == m_held.end())
        return {};
    // Only the first call without an image stamps the time; later calls keep that stamp. With
    // kLimit 5, a hold begun at 10.0 still shows at 15.0 and ends on the first call after that.
    const double since = held->second.heldSince.value_or(time);
    held->second.heldSince = since;
    // Written so that a time that is not a number ends the hold too.
    if (loading && time - since <= kLimit)
        return held->second.image;
    // Erasing the record means shows() and last() then report nothing for this layer.
    m_held.erase(held);
    return {};
}

bool LastFrameHold::shows(control::LayerID layer, SourceIdentity source) const
{
    const auto held = m_held.find(layer);
    return held != m_held.end() && held->second.source == source;
}

gfx::Image LastFrameHold::last(control::LayerID layer) const
{
    const auto held = m_held.find(layer);
    return held != m_held.end() ? held->second.image : gfx::Image();
}

void LastFrameHold::forget(control::LayerID layer)
{
    m_held.erase(layer);
}

}  // namespace kel::rendering
