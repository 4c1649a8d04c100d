#pragma once

#include <filesystem>
#include <memory>
#include <variant>

namespace kel::rendering {
class LayerMediaSource;
}
namespace kel::shaders {
class ShaderMediaSource;
}
namespace kel::streams {
class NDIReceiver;
class OMTReceiver;
}  // namespace kel::streams

namespace kel::rendering {

// An image file shown on a layer, by its location.
struct ImageFileSource {
    std::filesystem::path path;
    bool operator==(const ImageFileSource&) const = default;
};

// A layer that shows nothing.
struct NoSource {
    bool operator==(const NoSource&) const = default;
};

// The live source of a layer: an image file, a video source, a shader source,
// an NDI receiver, an OMT receiver, or none (in that case order). The object
// cases hold strong references, so a snapshot keeps the sources it names
// alive; those objects guard their own state, so the render queue may use them
// while the main thread changes them.
using LayerSourceReference =
    std::variant<ImageFileSource, std::shared_ptr<LayerMediaSource>, std::shared_ptr<shaders::ShaderMediaSource>,
                 std::shared_ptr<streams::NDIReceiver>, std::shared_ptr<streams::OMTReceiver>, NoSource>;

}  // namespace kel::rendering
