#include "streams/ui/NDIConfigurationPresenter.h"

#include "streams/ui/NDIConfigurationWindowController.h"
#include "streams/ui/SourceWindowPlacement.h"

namespace kel::streams::ui {

NDIConfigurationPresenter::NDIConfigurationPresenter(SourceSlotEditing& editing,
                                                     std::shared_ptr<NDISourceDiscovery> discovery)
    : m_editing(editing)
    , m_discovery(std::move(discovery))
{
}

NDIConfigurationPresenter::~NDIConfigurationPresenter()
{
    // Take the table first: closing must not edit it under our feet.
    auto controllers = std::exchange(m_controllers, {});
    for (auto& [slot, controller] : controllers)
        if (controller)
            controller->onClose = nullptr;
    for (auto& [slot, controller] : controllers) {
        if (!controller)
            continue;
        controller->close();
        delete controller.data();
    }
    for (auto& closed : m_closing)
        delete closed.data();
}

void NDIConfigurationPresenter::present(int slot)
{
    if (auto* open = window(slot)) {
        bringToFront(*open);
        return;
    }
    auto* controller = new NDIConfigurationWindowController(slot, m_editing, m_discovery);
    controller->onClose = [this, slot] {
        std::erase_if(m_closing, [](const auto& closed) { return closed.isNull(); });
        if (auto closed = m_controllers.extract(slot))
            m_closing.push_back(closed.mapped());
    };
    m_controllers[slot] = controller;
    showCentred(*controller);
}

NDIConfigurationWindowController* NDIConfigurationPresenter::window(int slot) const
{
    const auto it = m_controllers.find(slot);
    return it == m_controllers.end() ? nullptr : it->second.data();
}

}  // namespace kel::streams::ui
