#pragma once

namespace kel {
class PixelBuffer;
}

namespace kel::gfx {

// Copies the rows of `buffer` into the texture named `texture` as
// `texelsPerRow` texels of four unsigned bytes in `format` order (GL_BGRA or
// GL_RGBA) per row. GL keeps rows in memory order, so row 0 of the texture is
// the top of the buffer. Needs a context of the texture's share group current.
void uploadPixelRows(const PixelBuffer& buffer, unsigned texture, int texelsPerRow, unsigned format);

}  // namespace kel::gfx
