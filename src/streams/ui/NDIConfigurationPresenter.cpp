/*
 * Opens NDI configuration windows by slot through m_windows. It passes m_windows a factory that
 * makes a controller over the editing interface and the NDI discovery; window() looks up a slot's
 * window there.
 */
#include "streams/ui/NDIConfigurationPresenter.h"

namespace kel::streams::ui {

NDIConfigurationPresenter::NDIConfigurationPresenter(SourceSlotEditing& editing,
                                                     std::shared_ptr<NDISourceDiscovery> discovery)
    : m_editing(editing)
    , m_discovery(std::move(discovery))
{
}

void NDIConfigurationPresenter::present(int slot)
{
    m_windows.present(slot, [&] { return new NDIConfigurationWindowController(slot, m_editing, m_discovery); });
}

NDIConfigurationWindowController* NDIConfigurationPresenter::window(int slot) const
{
    return m_windows.window(slot);
}

}  // namespace kel::streams::ui
