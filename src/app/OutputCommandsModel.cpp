/*
 * Turns each Output-menu choice into a write to the preferences or a call on the external output
 * controller. It also builds the display list the menu shows from the controller's current list.
 * It holds only references; either window callback may be empty and is then skipped.
 */
#include "app/OutputCommandsModel.h"

#include "preferences/AppPreferences.h"
#include "rendering/model/ExternalOutputControlling.h"

namespace kel::app {

OutputCommandsModel::OutputCommandsModel(preferences::AppPreferences& preferences,
                                         rendering::ExternalOutputControlling& externalOutput,
                                         std::function<void(const std::string&)> openWindow,
                                         std::function<void()> closeOutputWindows)
    : m_preferences(preferences)
    , m_externalOutput(externalOutput)
    , m_openWindow(std::move(openWindow))
    , m_closeOutputWindows(std::move(closeOutputWindows))
{
}

void OutputCommandsModel::showOutputWindowTriggered(bool on)
{
    m_preferences.showOutputWindow.set(on);
    if (on) {
        // With an empty callback the preference is still stored; only the window action is
        // skipped.
        if (m_openWindow)
            m_openWindow("output");
    } else if (m_closeOutputWindows) {
        m_closeOutputWindows();
    }
}

void OutputCommandsModel::preserveAspectTriggered(bool on)
{
    m_preferences.outputWindowPreserveAspect.set(on);
}

void OutputCommandsModel::omtOutputTriggered(bool on)
{
    m_preferences.omtOutputEnabled.set(on);
}

void OutputCommandsModel::ndiOutputTriggered(bool on)
{
    m_preferences.ndiOutputEnabled.set(on);
}

void OutputCommandsModel::displayChosen(std::optional<std::uint32_t> id)
{
    // Stored before the refresh, so the choice persists even when that display is not listed.
    m_preferences.preferredExternalDisplayID.set(id);
    m_externalOutput.refreshExternalDisplays();
}

std::vector<rendering::ExternalDisplayPickerRow> OutputCommandsModel::displayChoices() const
{
    // "None" comes first and carries no id, so choosing it stores nullopt. Two listed displays
    // give three rows.
    std::vector<rendering::ExternalDisplayPickerRow> rows{{"None", std::nullopt}};
    for (const auto& display : m_externalOutput.externalDisplays().get())
        rows.push_back(rendering::externalDisplayPickerRow(display));
    return rows;
}

std::optional<std::uint32_t> OutputCommandsModel::selectedChoice() const
{
    // Read from the controller rather than from preferredExternalDisplayID.
    return m_externalOutput.selectedDisplayID().get();
}

}  // namespace kel::app
