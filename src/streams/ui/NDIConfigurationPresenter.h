#pragma once

#include "library/ui/SlotWindowPresenting.h"
#include "streams/ui/NDIConfigurationWindowController.h"
#include "streams/ui/SourceWindowTable.h"

#include <memory>

namespace kel::streams {
class NDISourceDiscovery;
class SourceSlotEditing;
}  // namespace kel::streams

namespace kel::streams::ui {

// Opens the NDI source window of a library slot, one per slot: present()
// makes it, centred on the primary screen, or brings the open one to the
// front without moving it. Closed windows leave the table; nothing of their
// choice is kept.
//
// GUI thread only. Lives as long as the application (not as one Library
// window), so a slot never gets a second window; its destructor closes and
// deletes the windows still open. `editing` outlives it.
class NDIConfigurationPresenter final : public library::SourceConfigurationPresenting {
public:
    NDIConfigurationPresenter(SourceSlotEditing& editing, std::shared_ptr<NDISourceDiscovery> discovery);
    NDIConfigurationPresenter(const NDIConfigurationPresenter&) = delete;
    NDIConfigurationPresenter& operator=(const NDIConfigurationPresenter&) = delete;

    void present(int slot) override;

    // The open window of a slot, or null; for tests.
    NDIConfigurationWindowController* window(int slot) const;

private:
    SourceSlotEditing& m_editing;
    std::shared_ptr<NDISourceDiscovery> m_discovery;
    SourceWindowTable<NDIConfigurationWindowController> m_windows;
};

}  // namespace kel::streams::ui
