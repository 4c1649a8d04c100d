#pragma once

#include <memory>

namespace kel::gfx {
class GlContext;
}

namespace kel::rendering {

// How a window shows the canvas. `copy`: frames are read back and painted by
// the window on the GUI thread (software rasterisers, where making a context
// current on a window reloads its buffers and costs more than a frame).
// `swap`: the engine's context draws into the window and swaps (GPUs).
enum class WindowPresentMode { copy, swap };

// `swap` for a QtGlContext on a hardware renderer; `copy` otherwise, a null
// device included. Fixed once per window.
WindowPresentMode presentModeFor(const std::shared_ptr<gfx::GlContext>& device);

}  // namespace kel::rendering
