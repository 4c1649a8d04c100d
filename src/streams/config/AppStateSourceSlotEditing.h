#pragma once

#include "streams/config/SourceSlotEditing.h"

#include <memory>

namespace kel {
class DeferredRelease;
}
namespace kel::control {
class AppState;
}

namespace kel::streams {

// SourceSlotEditing over the application's central state and release queue,
// both held weakly: with the central state gone the reads give none and the
// assignments do nothing; with the queue gone a reference is dropped in
// place. Main thread only; owned by the composition root.
class AppStateSourceSlotEditing final : public SourceSlotEditing {
public:
    AppStateSourceSlotEditing(std::weak_ptr<control::AppState> state, std::weak_ptr<DeferredRelease> release);

    std::optional<rendering::MediaAsset> assetInSlot(int slot) const override;
    std::shared_ptr<rendering::ReceiverFrameSource> ndiReceiver(const std::string& sourceName) override;
    std::shared_ptr<rendering::ReceiverFrameSource> omtReceiver(const std::string& address) override;
    void assignNDISource(const NDISourceDescriptor& descriptor, std::shared_ptr<const PixelBuffer> frame,
                         int slot) override;
    void assignOMTSource(const OMTSourceDescriptor& descriptor, std::shared_ptr<const PixelBuffer> frame,
                         int slot) override;
    void releaseLater(std::shared_ptr<const void> reference) override;

private:
    std::weak_ptr<control::AppState> m_state;
    std::weak_ptr<DeferredRelease> m_release;
};

}  // namespace kel::streams
