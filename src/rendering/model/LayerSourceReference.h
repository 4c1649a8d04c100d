#pragma once

#include "rendering/model/LayerFrameSources.h"

#include <filesystem>
#include <memory>
#include <variant>

namespace kel::rendering {

// An image file shown on a layer, by its location.
struct ImageFileSource {
    std::filesystem::path path;
    bool operator==(const ImageFileSource&) const = default;
};

// An NDI receiver and an OMT receiver: the same interface, kept apart by
// their wrappers so the two cases stay distinct.
struct NDIReceiverSource {
    std::shared_ptr<ReceiverFrameSource> receiver;
    bool operator==(const NDIReceiverSource&) const = default;
};
struct OMTReceiverSource {
    std::shared_ptr<ReceiverFrameSource> receiver;
    bool operator==(const OMTReceiverSource&) const = default;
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
    std::variant<ImageFileSource, std::shared_ptr<VideoFrameSource>, std::shared_ptr<ShaderFrameSource>,
                 NDIReceiverSource, OMTReceiverSource, NoSource>;

}  // namespace kel::rendering
