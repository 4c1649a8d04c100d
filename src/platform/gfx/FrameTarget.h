#pragma once

namespace kel::gfx {

// Where a render lands: a framebuffer name (0 is the default framebuffer of
// the current surface) and its size in pixels. The renderer draws over the
// whole viewport. Plain value; the framebuffer belongs to whoever made it.
struct FrameTarget {
    unsigned framebuffer = 0;
    int width = 0;
    int height = 0;
    // The target reads its frame back top row first (a CPU copy): render it
    // upside down in GL terms, so no rows need swapping afterwards.
    bool topRowFirst = false;
};

}  // namespace kel::gfx
