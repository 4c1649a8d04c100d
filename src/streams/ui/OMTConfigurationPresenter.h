#pragma once

#include "library/ui/SlotWindowPresenting.h"
#include "streams/ui/OMTConfigurationWindowController.h"
#include "streams/ui/SourceWindowTable.h"

#include <memory>

namespace kel::streams {
class OMTSourceDiscovery;
class SourceSlotEditing;
}  // namespace kel::streams

namespace kel::streams::ui {

// Opens the OMT source window of a library slot, one per slot: present()
// makes it, centred on the primary screen, or brings the open one to the
// front without moving it. Closed windows leave the table; nothing of their
// choice is kept.
//
// GUI thread only. Lives as long as the application (not as one Library
// window), so a slot never gets a second window; its destructor closes and
// deletes the windows still open. `editing` outlives it.
class OMTConfigurationPresenter final : public library::SourceConfigurationPresenting {
public:
    OMTConfigurationPresenter(SourceSlotEditing& editing, std::shared_ptr<OMTSourceDiscovery> discovery);
    OMTConfigurationPresenter(const OMTConfigurationPresenter&) = delete;
    OMTConfigurationPresenter& operator=(const OMTConfigurationPresenter&) = delete;

    void present(int slot) override;

    // The open window of a slot, or null; for tests.
    OMTConfigurationWindowController* window(int slot) const;

private:
    SourceSlotEditing& m_editing;
    std::shared_ptr<OMTSourceDiscovery> m_discovery;
    SourceWindowTable<OMTConfigurationWindowController> m_windows;
};

}  // namespace kel::streams::ui
