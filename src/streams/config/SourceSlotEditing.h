#pragma once

#include "rendering/model/LayerFrameSources.h"
#include "rendering/model/MediaAsset.h"
#include "streams/model/NDISourceDescriptor.h"
#include "streams/model/OMTSourceDescriptor.h"

#include <memory>
#include <optional>
#include <string>

namespace kel {
class PixelBuffer;
}

namespace kel::streams {

// What a source window reads and changes in the central state. Main thread only.
class SourceSlotEditing {
public:
    virtual ~SourceSlotEditing() = default;

    // None outside 1–255 and for an empty slot.
    virtual std::optional<rendering::MediaAsset> assetInSlot(int slot) const = 0;
    // The shared receiver a layer would use; none without a runtime.
    virtual std::shared_ptr<rendering::ReceiverFrameSource> ndiReceiver(const std::string& sourceName) = 0;
    virtual std::shared_ptr<rendering::ReceiverFrameSource> omtReceiver(const std::string& address) = 0;
    // `frame` (may be null) becomes the slot's thumbnail when one can be made
    // of it; otherwise the slot keeps its old one.
    virtual void assignNDISource(const NDISourceDescriptor& descriptor, std::shared_ptr<const PixelBuffer> frame,
                                 int slot) = 0;
    virtual void assignOMTSource(const OMTSourceDescriptor& descriptor, std::shared_ptr<const PixelBuffer> frame,
                                 int slot) = 0;
    // Takes a reference the window lets go, so that a receiver's teardown (it
    // waits for one capture pass) never runs on the GUI thread.
    virtual void releaseLater(std::shared_ptr<const void> reference) = 0;
};

}  // namespace kel::streams
