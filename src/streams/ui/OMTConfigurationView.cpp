/*
 * Binds the shared source form to an OMT configuration model. The operator's pick goes to
 * selectAddress and Save goes to saveSource. Changes to the model's discovered list, selected
 * address and receiver flow back into the picker rows, the status line and the preview. The three
 * subscriptions are kept as members of the view.
 */
#include "streams/ui/OMTConfigurationView.h"

#include "streams/config/OMTConfigurationModel.h"
#include "streams/config/SourceSlotEditing.h"
#include "streams/model/OMTSourceDiscovery.h"

namespace kel::streams::ui {

OMTConfigurationView::OMTConfigurationView(OMTConfigurationModel& model, SourceSlotEditing& editing,
                                           QWidget* parent)
    : SourceConfigurationForm(
          Texts{
              .sourceLabel = QStringLiteral("OMT source"),
              .placeholder = QStringLiteral("Select an OMT source to preview it"),
              .noSources = QStringLiteral("No OMT sources discovered"),
              .pickerMaxWidth = 520,
              .vendorLink = false,
          },
          [&editing](std::shared_ptr<const void> reference) { editing.releaseLater(std::move(reference)); }, parent)
    , m_model(model)
{
    picked = [this](std::optional<std::string> key) { m_model.selectAddress(std::move(key)); };
    saveRequested = [this] { m_model.saveSource(); };
    const auto& discovery = m_model.discovery();
    if (discovery) {
        // Each change to the discovered list re-reads the runtime status. An empty list then shows
        // either the runtime's own text or the empty-list note, and the rows are rebuilt with the
        // current address kept.
        m_sourcesChanged = discovery->sources().subscribe([this](const std::vector<OMTSourceDescriptor>& sources) {
            showStatus(m_model.discovery()->runtimeStatus(), sources.empty());
            rebuildRows();
        });
    } else {
        // Without discovery the status counts as available with an empty list, so the status line
        // shows "No OMT sources discovered".
        showStatus(OMTRuntimeStatus::available(), true);
    }
    m_selectionChanged = m_model.selectedAddress().subscribe([this](const auto&) { rebuildRows(); });
    m_receiverChanged = m_model.receiver().subscribe([this](const auto& receiver) { showReceiver(receiver); });
}

// Reads both the list and the selected address fresh on every call, so the list and selection
// subscriptions can share it.
void OMTConfigurationView::rebuildRows()
{
    const auto& discovery = m_model.discovery();
    const auto& selected = m_model.selectedAddress().get();
    // Without discovery an empty vector is passed, so only what omtPickerRows makes of the address
    // follows "No selection".
    showRows(omtPickerRows(discovery ? discovery->sources().get() : std::vector<OMTSourceDescriptor>{}, selected),
             selected);
}

}  // namespace kel::streams::ui
