#include "rendering/LastFrameHold.h"

namespace kel::rendering {

gfx::Image LastFrameHold::shown(control::LayerID layer, gfx::Image fresh, bool loading, double time)
{
    if (fresh) {
        m_held[layer] = {fresh, time};
        return fresh;
    }
    const auto held = m_held.find(layer);
    if (held == m_held.end())
        return {};
    // Written so that a time that is not a number ends the hold too.
    if (loading && time - held->second.shownAt <= kLimit)
        return held->second.image;
    m_held.erase(held);
    return {};
}

void LastFrameHold::forget(control::LayerID layer)
{
    m_held.erase(layer);
}

}  // namespace kel::rendering
