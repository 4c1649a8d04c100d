/*
 * Copies a pixel buffer's rows into a GL texture. When the stride is a whole number of four-byte
 * texels this is one call; otherwise the rows go one at a time.
 */
#include "platform/gfx/PixelUpload.h"

#include "platform/PixelBuffer.h"

#include <epoxy/gl.h>

namespace kel::gfx {

void uploadPixelRows(const PixelBuffer& buffer, unsigned texture, int texelsPerRow, unsigned format)
{
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // GL_UNPACK_ROW_LENGTH counts texels, so only a stride divisible by 4 can be expressed. For
    // example, 4100 bytes becomes 1025 texels per row while texelsPerRow may be 1024.
    if (buffer.bytesPerRow() % 4 == 0) {
        glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(buffer.bytesPerRow() / 4));
        glTextureSubImage2D(texture, 0, 0, 0, texelsPerRow, buffer.height(), format, GL_UNSIGNED_BYTE,
                            buffer.data());
    } else {
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        for (int y = 0; y < buffer.height(); ++y)
            glTextureSubImage2D(texture, 0, 0, y, texelsPerRow, 1, format, GL_UNSIGNED_BYTE, buffer.row(y));
    }
    // Puts GL's default unpack state back so that later uploads elsewhere are not affected.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

}  // namespace kel::gfx
