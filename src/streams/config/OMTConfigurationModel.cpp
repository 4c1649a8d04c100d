/*
 * Keeps one slot's pending OMT choice and the receiver previewing it, reaching the slot only
 * through the editing seam. The constructor preselects from the slot's asset, selectAddress swaps
 * the receiver, and saveSource builds a descriptor and hands it over with a thumbnail. Every
 * replaced receiver goes through setReceiver, which passes the old reference to releaseLater.
 */
#include "streams/config/OMTConfigurationModel.h"

#include "streams/config/SourceSlotEditing.h"
#include "streams/model/OMTSourceDiscovery.h"
#include "streams/model/SourceNormalization.h"

namespace kel::streams {

OMTConfigurationModel::OMTConfigurationModel(int slot, SourceSlotEditing& editing,
                                             std::shared_ptr<OMTSourceDiscovery> discovery)
    : m_slot(slot)
    , m_editing(editing)
    , m_discovery(std::move(discovery))
{
    // Outside the library's 1–255 nothing is preselected, whatever the seam says.
    const auto asset = slot >= 1 && slot <= 255 ? m_editing.assetInSlot(slot) : std::nullopt;
    // A slot without an asset, or whose asset has no OMT address, starts with nothing chosen and
    // no receiver.
    if (!asset)
        return;
    if (const std::string* address = asset->omtAddress()) {
        m_selected.set(*address);
        // Set directly: there is no earlier receiver to hand off yet.
        m_receiver.set(m_editing.omtReceiver(*address));
    }
}

OMTConfigurationModel::~OMTConfigurationModel()
{
    // Passing null through setReceiver sends the last receiver to releaseLater instead of letting
    // the observable drop it as the model is destroyed.
    setReceiver(nullptr);
}

void OMTConfigurationModel::selectAddress(std::optional<std::string> address)
{
    // The choice is set before the receiver, so its observers see the new address first.
    m_selected.set(address);
    setReceiver(address ? m_editing.omtReceiver(*address) : nullptr);
}

void OMTConfigurationModel::setReceiver(std::shared_ptr<rendering::ReceiverFrameSource> receiver)
{
    // The old reference is copied out before the observable is overwritten, so it survives to be
    // queued.
    auto previous = m_receiver.get();
    m_receiver.set(std::move(receiver));
    m_editing.releaseLater(std::move(previous));
}

void OMTConfigurationModel::saveSource()
{
    const auto& selected = m_selected.get();
    if (!selected || selected->empty())
        return;
    // The display name is derived from the address; discovery's own descriptor replaces this one
    // when the address is currently listed.
    OMTSourceDescriptor descriptor{*selected, omtDisplayName(*selected)};
    if (m_discovery) {
        if (auto listed = m_discovery->descriptor(*selected))
            descriptor = std::move(*listed);
    }
    const auto& receiver = m_receiver.get();
    // Without a receiver the source is saved with no thumbnail.
    auto frame = receiver ? receiver->takeLatestPixelBuffer() : nullptr;
    m_editing.assignOMTSource(descriptor, std::move(frame), m_slot);
}

}  // namespace kel::streams
