#include "streams/config/NDIConfigurationModel.h"

#include "streams/config/SourceSlotEditing.h"
#include "streams/model/NDISourceDiscovery.h"

namespace kel::streams {

NDIConfigurationModel::NDIConfigurationModel(int slot, SourceSlotEditing& editing,
                                             std::shared_ptr<NDISourceDiscovery> discovery)
    : m_slot(slot)
    , m_editing(editing)
    , m_discovery(std::move(discovery))
{
    // Outside the library's 1–255 nothing is preselected, whatever the seam says.
    const auto asset = slot >= 1 && slot <= 255 ? m_editing.assetInSlot(slot) : std::nullopt;
    if (!asset)
        return;
    if (const std::string* name = asset->ndiSourceName()) {
        m_selected.set(*name);
        m_receiver.set(m_editing.ndiReceiver(*name));
    }
}

NDIConfigurationModel::~NDIConfigurationModel()
{
    setReceiver(nullptr);
}

void NDIConfigurationModel::selectSource(std::optional<std::string> sourceName)
{
    m_selected.set(sourceName);
    setReceiver(sourceName ? m_editing.ndiReceiver(*sourceName) : nullptr);
}

void NDIConfigurationModel::setReceiver(std::shared_ptr<rendering::ReceiverFrameSource> receiver)
{
    // The observable must not keep the old reference: dropping it there could
    // be the receiver's teardown on this thread. The queue takes it instead.
    auto previous = m_receiver.get();
    m_receiver.set(std::move(receiver));
    m_editing.releaseLater(std::move(previous));
}

void NDIConfigurationModel::saveSource()
{
    const auto& selected = m_selected.get();
    if (!selected || selected->empty())
        return;
    NDISourceDescriptor descriptor{*selected, std::nullopt};
    if (m_discovery) {
        if (auto listed = m_discovery->descriptor(*selected))
            descriptor = std::move(*listed);
    }
    const auto& receiver = m_receiver.get();
    auto frame = receiver ? receiver->takeLatestPixelBuffer() : nullptr;
    m_editing.assignNDISource(descriptor, std::move(frame), m_slot);
}

}  // namespace kel::streams
