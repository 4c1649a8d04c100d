#pragma once

#include <QImage>

#include <filesystem>
#include <optional>

namespace kel::library {

// Renders the thumbnail of a shader file. The shader renderer implements it
// and hands it to the thumbnail generator when the application is composed;
// the library itself knows nothing of GL.
//
// Contract: renders the file with a private shader source that no layer,
// preview or other thumbnail shares: loads the file, renders a frame at time
// 0.0 and discards it, then renders the frame at time 1.0 at width × height
// and returns it read back with the top row first. None when the shader cannot
// be read, translated, compiled or drawn. Called on thumbnail workers,
// possibly several at once; may block; never throws.
class ShaderThumbnailRendering {
public:
    virtual ~ShaderThumbnailRendering() = default;
    virtual std::optional<QImage> renderShaderThumbnail(const std::filesystem::path& file, int width,
                                                        int height) = 0;
};

}  // namespace kel::library
