#pragma once

#include "platform/gfx/Image.h"
#include "rendering/model/RenderStateSnapshot.h"

namespace kel::rendering {

// Turns a render snapshot into the canvas recipe at a composition size
// (pixels) and a frame time (seconds of the media clock). The layer
// compositor is the real one; engine tests use a spy. Called only on the
// render thread, at most once per tick; an empty image means none.
class CanvasComposer {
public:
    virtual ~CanvasComposer() = default;
    virtual gfx::Image compose(const RenderStateSnapshot& snapshot, double width, double height, double time) = 0;
    // True when the last canvas lacks a source still loading (a picture being
    // decoded or uploaded, a video before its first frame): it must not be
    // reused, so the source shows as soon as it is in, whatever else changes.
    virtual bool picturesPending() const { return false; }
};

// The canvas as the engine draws it once per composition: over black, so
// that it is opaque, and cropped to `bounds`.
inline gfx::Image finishedCanvas(const gfx::Image& recipe, const gfx::Rect& bounds)
{
    return recipe.sourceOver(gfx::Image::constantColor({0, 0, 0, 1}).cropped(bounds)).cropped(bounds);
}

}  // namespace kel::rendering
