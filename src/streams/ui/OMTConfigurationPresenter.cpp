/*
 * Forwards present and window to a per-slot window table, building each OMT window with the shared
 * editing service and discovery held here.
 */
#include "streams/ui/OMTConfigurationPresenter.h"

namespace kel::streams::ui {

OMTConfigurationPresenter::OMTConfigurationPresenter(SourceSlotEditing& editing,
                                                     std::shared_ptr<OMTSourceDiscovery> discovery)
    : m_editing(editing)
    , m_discovery(std::move(discovery))
{
}

void OMTConfigurationPresenter::present(int slot)
{
    // The factory captures by reference and builds a window bound to this slot, the editing
    // service and the shared discovery.
    m_windows.present(slot, [&] { return new OMTConfigurationWindowController(slot, m_editing, m_discovery); });
}

OMTConfigurationWindowController* OMTConfigurationPresenter::window(int slot) const
{
    return m_windows.window(slot);
}

}  // namespace kel::streams::ui
