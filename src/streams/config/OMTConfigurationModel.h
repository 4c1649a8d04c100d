#pragma once

#include "platform/Observable.h"
#include "rendering/model/LayerFrameSources.h"

#include <memory>
#include <optional>
#include <string>

namespace kel::streams {

class OMTSourceDiscovery;
class SourceSlotEditing;

// The state of one slot's OMT window: the chosen source address and the shared
// receiver previewing it. Nothing reaches the slot before saveSource().
//
// Main thread only. Owned by the window; `editing` outlives it. Every
// receiver reference it lets go (on a new choice and at destruction) goes to
// the editing seam's releaseLater, never dropped here.
class OMTConfigurationModel {
public:
    // Preselects the slot's OMT address, if it holds one.
    OMTConfigurationModel(int slot, SourceSlotEditing& editing, std::shared_ptr<OMTSourceDiscovery> discovery);
    ~OMTConfigurationModel();
    OMTConfigurationModel(const OMTConfigurationModel&) = delete;
    OMTConfigurationModel& operator=(const OMTConfigurationModel&) = delete;

    Observable<std::optional<std::string>>& selectedAddress() { return m_selected; }
    Observable<std::shared_ptr<rendering::ReceiverFrameSource>>& receiver() { return m_receiver; }
    int slot() const { return m_slot; }
    const std::shared_ptr<OMTSourceDiscovery>& discovery() const { return m_discovery; }

    // Sets the choice, then the receiver for it (none for none or when the
    // pool gives none).
    void selectAddress(std::optional<std::string> address);
    // Puts the chosen source into the slot, with the receiver's newest frame
    // as its thumbnail. Nothing when no address (or an empty one) is chosen.
    void saveSource();

private:
    void setReceiver(std::shared_ptr<rendering::ReceiverFrameSource> receiver);

    int m_slot;
    SourceSlotEditing& m_editing;
    std::shared_ptr<OMTSourceDiscovery> m_discovery;
    Observable<std::optional<std::string>> m_selected;
    Observable<std::shared_ptr<rendering::ReceiverFrameSource>> m_receiver;
};

}  // namespace kel::streams
