#pragma once

#include "control/model/LayerID.h"
#include "platform/gfx/Image.h"

#include <map>

namespace kel::rendering {

// The source image each layer showed last, so that a layer whose source has
// no image yet (a picture being decoded, a video, shader or receiver before
// its first frame) goes on showing it rather than nothing, and cuts to the
// new source in the composition where it first has an image. A hold lasts at
// most kLimit seconds after the layer last had an image of its own; then the
// layer shows what is ready, which may be nothing.
//
// The compositor's, on the render thread only. Holds images strongly: a held
// picture's texture stays alive even once the image cache has dropped it.
class LastFrameHold {
public:
    // Media-clock seconds.
    static constexpr double kLimit = 5.0;

    // What `layer` shows at `time`: `fresh` when there is one, remembered;
    // otherwise, when its source is `loading`, the image remembered within
    // the last kLimit seconds; otherwise nothing, and the layer's image is
    // forgotten.
    gfx::Image shown(control::LayerID layer, gfx::Image fresh, bool loading, double time);
    // The layer shows nothing now (left out, at intensity 0): a later source
    // that loads starts from nothing.
    void forget(control::LayerID layer);

private:
    struct Held {
        gfx::Image image;
        double shownAt = 0;
    };
    std::map<control::LayerID, Held> m_held;
};

}  // namespace kel::rendering
