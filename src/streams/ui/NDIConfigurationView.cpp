/*
 * Binds the shared source form to an NDI configuration model. The operator's pick goes to
 * selectSource and Save goes to saveSource. Changes to the model's discovered list, choice and
 * receiver flow back into the picker rows, the status line and the preview. The three
 * subscriptions are kept as members of the view.
 */
#include "streams/ui/NDIConfigurationView.h"

#include "streams/config/NDIConfigurationModel.h"
#include "streams/config/SourceSlotEditing.h"
#include "streams/model/NDISourceDiscovery.h"

namespace kel::streams::ui {

NDIConfigurationView::NDIConfigurationView(NDIConfigurationModel& model, SourceSlotEditing& editing,
                                           QWidget* parent)
    : SourceConfigurationForm(
          Texts{
              .sourceLabel = QStringLiteral("NDI source"),
              .placeholder = QStringLiteral("Select an NDI source to preview it"),
              .noSources = QStringLiteral("No NDI sources discovered"),
              .pickerMaxWidth = 430,
              .vendorLink = true,
          },
          [&editing](std::shared_ptr<const void> reference) { editing.releaseLater(std::move(reference)); }, parent)
    , m_model(model)
{
    picked = [this](std::optional<std::string> key) { m_model.selectSource(std::move(key)); };
    saveRequested = [this] { m_model.saveSource(); };
    const auto& discovery = m_model.discovery();
    if (discovery) {
        // Each change to the discovered list re-reads the runtime status. An empty list then shows
        // either the runtime's own text or the empty-list note, and the rows are rebuilt with the
        // current choice kept.
        m_sourcesChanged = discovery->sources().subscribe([this](const std::vector<NDISourceDescriptor>& sources) {
            showStatus(m_model.discovery()->runtimeStatus(), sources.empty());
            rebuildRows();
        });
    } else {
        // Without discovery the status counts as available with an empty list, so the status line
        // shows "No NDI sources discovered".
        showStatus(NDIRuntimeStatus::available(), true);
    }
    m_selectionChanged = m_model.selectedSourceName().subscribe([this](const auto&) { rebuildRows(); });
    m_receiverChanged = m_model.receiver().subscribe([this](const auto& receiver) { showReceiver(receiver); });
}

// Reads both the list and the choice fresh on every call, so the list and selection subscriptions
// can share it.
void NDIConfigurationView::rebuildRows()
{
    const auto& discovery = m_model.discovery();
    const auto& selected = m_model.selectedSourceName().get();
    // Without discovery an empty vector is passed, so only what ndiPickerRows makes of the choice
    // follows "No selection".
    showRows(ndiPickerRows(discovery ? discovery->sources().get() : std::vector<NDISourceDescriptor>{}, selected),
             selected);
}

}  // namespace kel::streams::ui
