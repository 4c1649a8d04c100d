#pragma once

#include "platform/Result.h"
#include "rendering/model/RenderStateSnapshot.h"

#include <filesystem>
#include <string>

namespace kel::tools {

// A composition described in JSON for kel-compose:
//   {"canvas": {"width": W, "height": H},
//    "master": {MasterRenderState fields but keystone},
//    "layers": {"l1": {"image": "relative/path.png", LayerRenderState fields}, ...}}
// Omitted fields are neutral. Image paths are relative to the JSON file.
struct Scene {
    double width = 0;
    double height = 0;
    rendering::RenderStateSnapshot snapshot;
};

// Parses the scene text; image paths are resolved against `baseDirectory`.
// The error message names the JSON path of the fault, e.g.
// `layers.l1.blendMode: unknown blend mode "Multiply"`.
Result<Scene> parseScene(const std::string& text, const std::filesystem::path& baseDirectory);

}  // namespace kel::tools
