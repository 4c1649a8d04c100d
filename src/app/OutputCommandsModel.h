#pragma once

#include "rendering/model/ExternalDisplayPickerRow.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kel::rendering {
class ExternalOutputControlling;
}

namespace kel::preferences {
class AppPreferences;
}
namespace kel::app {

// What the "Output" menu does, without widgets: each item is a view of a
// preference or of the external output controller's selection, so the menu
// keeps no state of its own. Main thread.
class OutputCommandsModel {
public:
    OutputCommandsModel(preferences::AppPreferences& preferences, rendering::ExternalOutputControlling& externalOutput,
                        std::function<void(const std::string&)> openWindow, std::function<void()> closeOutputWindows);

    // Assigns the preference, then on every use opens "output" (on) or
    // closes every output window (off), whether or not the value changed.
    void showOutputWindowTriggered(bool on);
    void preserveAspectTriggered(bool on);
    void omtOutputTriggered(bool on);
    void ndiOutputTriggered(bool on);
    // Stores the choice as the preferred display, then refreshes the
    // controller, which opens, keeps or ends the full-screen output.
    void displayChosen(std::optional<std::uint32_t> id);

    // "None", then one row per listed display in the controller's order.
    std::vector<rendering::ExternalDisplayPickerRow> displayChoices() const;
    // The controller's selection, not the preference: while the preferred
    // display is unplugged this is "None".
    std::optional<std::uint32_t> selectedChoice() const;

    preferences::AppPreferences& preferences() { return m_preferences; }
    rendering::ExternalOutputControlling& externalOutput() { return m_externalOutput; }

private:
    preferences::AppPreferences& m_preferences;
    rendering::ExternalOutputControlling& m_externalOutput;
    std::function<void(const std::string&)> m_openWindow;
    std::function<void()> m_closeOutputWindows;
};

}  // namespace kel::app
