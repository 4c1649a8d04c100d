#pragma once

#include "control/model/LayerID.h"
#include "platform/gfx/Image.h"

#include <cstdint>
#include <map>
#include <optional>

namespace kel::rendering {

// The source image each layer showed last, so that a layer whose source has
// no image yet (a picture being decoded, a video, shader or receiver before
// its first frame) goes on showing it rather than nothing, and cuts to the
// new source in the composition where it first has an image. A hold lasts at
// most kLimit seconds from the first composition that lacked the layer's own
// image (not from the last one that had it: a static canvas is not composed
// again, so that one may be long past); then the layer shows what is ready,
// which may be nothing.
//
// The compositor's, on the render thread only. Holds images strongly: a held
// picture's texture stays alive even once the image cache has dropped it.
class LastFrameHold {
public:
    // Media-clock seconds.
    static constexpr double kLimit = 5.0;

    // Tells one source from another (a digest of a file's location, the
    // address of a source object); 0 for none.
    using SourceIdentity = std::uint64_t;

    // What `layer` shows at `time`: `fresh` when there is one, remembered as
    // an image of `source`; otherwise, when its source is `loading`, the
    // image remembered, until kLimit seconds after the first such call;
    // otherwise nothing, and the layer's image is forgotten.
    gfx::Image shown(control::LayerID layer, gfx::Image fresh, SourceIdentity source, bool loading, double time);
    // True when the image `layer` showed last is one of `source`.
    bool shows(control::LayerID layer, SourceIdentity source) const;
    // The image `layer` showed last, held or its own; none when nothing.
    gfx::Image last(control::LayerID layer) const;
    // The layer shows nothing now (left out, at intensity 0): a later source
    // that loads starts from nothing.
    void forget(control::LayerID layer);

private:
    struct Held {
        gfx::Image image;
        SourceIdentity source = 0;
        std::optional<double> heldSince;  // none while the layer has its own image
    };
    std::map<control::LayerID, Held> m_held;
};

}  // namespace kel::rendering
