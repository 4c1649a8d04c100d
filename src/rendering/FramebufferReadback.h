#pragma once

#include "platform/PixelBuffer.h"

namespace kel::rendering {

// Reads `framebuffer`'s colour (width × height from its origin) into a BGRA
// buffer of that size. GL hands rows bottom first; `flipRows` swaps them so
// the buffer holds the top row first (not needed when the frame was rendered
// upside down for it). Render thread, context current. False when the
// buffer's format or size does not match.
bool readFramebufferBGRA(unsigned framebuffer, int width, int height, WritablePixelBuffer& buffer, bool flipRows);

}  // namespace kel::rendering
