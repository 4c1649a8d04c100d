#pragma once

// GLSL text shared by the renderer's programs. Internal to the recipe layer.
namespace kel::gfx::shaderlib {

// The full-screen triangle every pass draws.
extern const char* const kVertexShader;
// Helpers every generated program starts with: unpremultiplying, leaf
// sampling, the colour filters and the separable blend functions.
extern const char* const kFragmentPrelude;
// One pass of the separable Gaussian (pairs of taps merged into bilinear
// fetches).
extern const char* const kBlurFragment;
// 2 × 2 box reduction: one bilinear fetch at the shared corner of four texels.
extern const char* const kDownsampleFragment;
// Packed '2vuy' texels to RGBA8, video range, BT.601 or BT.709.
extern const char* const kUyvyFragment;

}  // namespace kel::gfx::shaderlib
