#pragma once

#include "platform/PixelBuffer.h"
#include "platform/gfx/FrameTarget.h"

#include <memory>
#include <optional>

namespace kel::gfx {
class GlContext;
}

namespace kel::rendering {

// A size in drawable units (points on screen; pixels off screen).
struct DrawableSize {
    double width = 0;
    double height = 0;
    bool operator==(const DrawableSize&) const = default;
};

// What an output surface draws into: an on-screen window or an offscreen
// framebuffer. The render engine asks it for a frame, renders the output
// pass into it and presents it; the view that hosts it sizes it.
//
// Threads: applySetup, drawableSize, setDrawableSize, isPresentable and the
// capture hook may be called from any thread. acquireFrame, present and
// releaseGraphics run on the render thread with the engine's context current.
//
// A window-backed target fits this shape: its acquireFrame takes a per-window
// render guard (separate from the surface's field lock) and makes the
// engine's context current on the window's surface, returning framebuffer 0;
// present swaps, releases the guard and makes the context current offscreen
// again; isPresentable is "exposed and not about to be destroyed", and the GUI
// thread takes the same guard before it lets the native surface go.
class SurfaceTarget {
public:
    virtual ~SurfaceTarget() = default;

    // The setup applied when a surface meets its target: the engine's context
    // (null when the engine has none) and the drawable size to use, when the
    // surface knows one of at least 1 × 1 (otherwise the size stays).
    virtual void applySetup(std::shared_ptr<gfx::GlContext> device, std::optional<DrawableSize> drawableSize) = 0;
    virtual DrawableSize drawableSize() const = 0;
    virtual void setDrawableSize(DrawableSize size) = 0;
    // False while the target cannot show anything (hidden, being torn down);
    // the engine then treats its surface as not live.
    virtual bool isPresentable() const = 0;

    // Render thread. The framebuffer to draw this frame into, of
    // framePixelSize(drawableSize()); none skips the surface for this frame.
    virtual std::optional<gfx::FrameTarget> acquireFrame() = 0;
    // Render thread. Shows the frame drawn since acquireFrame.
    virtual void present() = 0;
    // Render thread. Ends a frame that acquireFrame gave and that will not be
    // presented (its render failed): nothing is shown, nothing stays held.
    virtual void abandonFrame() = 0;
    // Render thread, in place of acquireFrame, a render and present(): shows
    // a copy of `frame` (8-bit, top row first) as it is, when this target
    // shows frames as copies and `frame` has its frame size. False, touching
    // nothing, otherwise; the engine then draws the frame as usual.
    virtual bool presentCopy(const gfx::FrameTarget& frame)
    {
        (void)frame;
        return false;
    }
    // Render thread, after present(): the framebuffer still holding the frame
    // just presented, when it is 8-bit and was drawn top row first (the rows
    // read straight out of it are that frame, top first); none otherwise.
    // The engine reads its tap frame out of it when the surface showed
    // exactly the tap's picture, instead of drawing that picture again.
    virtual std::optional<gfx::FrameTarget> presentedFrame() const { return std::nullopt; }
    // Render thread. Drops every GL object of the target (the engine is going
    // away); a later acquireFrame makes new ones.
    virtual void releaseGraphics() = 0;

    // Test hook: when on, each present first reads the frame back as BGRA,
    // top row first.
    virtual void setCaptureFrames(bool capture) = 0;
    virtual std::shared_ptr<const PixelBuffer> lastCapturedFrame() const = 0;

    // The framebuffer's pixel size for a drawable size: each axis rounded and
    // at least 1, times `pixelRatio` (a window's device pixel ratio).
    static std::pair<int, int> framePixelSize(DrawableSize size, double pixelRatio = 1.0);
};

}  // namespace kel::rendering
