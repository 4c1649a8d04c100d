/*
 * Reads a framebuffer's colour into a caller's BGRA buffer with glReadPixels at the buffer's own
 * row stride, then optionally reverses its rows in place.
 */
#include "rendering/FramebufferReadback.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <vector>

namespace kel::rendering {

bool readFramebufferBGRA(unsigned framebuffer, int width, int height, WritablePixelBuffer& buffer, bool flipRows)
{
    if (buffer.format() != PixelFormat::bgra8 || buffer.width() != width || buffer.height() != height)
        return false;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // Row length is in pixels: rows of 7936 bytes give 1984, so rows padded past width × 4 land at
    // their stride.
    glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(buffer.bytesPerRow() / 4));
    glReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, buffer.data());
    // Back to 0 so later reads pack rows tightly again.
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    if (flipRows) {
        std::vector<std::uint8_t> swap(static_cast<std::size_t>(width) * 4);
        // Swaps rows from both ends inward; with an odd height the middle row stays.
        for (int top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
            std::copy_n(buffer.row(top), swap.size(), swap.data());
            std::copy_n(buffer.row(bottom), swap.size(), buffer.row(top));
            std::copy_n(swap.data(), swap.size(), buffer.row(bottom));
        }
    }
    return true;
}

}  // namespace kel::rendering
