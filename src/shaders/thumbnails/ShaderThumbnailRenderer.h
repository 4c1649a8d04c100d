#pragma once

#include "library/ShaderThumbnailRendering.h"

#include <memory>

namespace kel::shaders {

class ShaderVetService;

// Shader thumbnails for the library: the file read and translated here, its
// two frames (time 0, then time 1.0 at frame 1) drawn in the vet helper
// under its deadline, the second read back. So a shader that stalls at time
// 1.0 cannot stall a library worker, and no GL context of the application
// serves thumbnails. Any thread, several at once; blocks; never throws.
class ShaderThumbnailRenderer final : public library::ShaderThumbnailRendering {
public:
    explicit ShaderThumbnailRenderer(std::shared_ptr<ShaderVetService> service);

    std::optional<QImage> renderShaderThumbnail(const std::filesystem::path& file, int width, int height) override;

private:
    std::shared_ptr<ShaderVetService> m_service;
};

}  // namespace kel::shaders
