/*
 * Builds the display picker's subtitle from the selected descriptor's name and pixel size, or a
 * fixed hint when nothing is selected.
 */
#include "settings/ExternalDisplaySummary.h"

namespace kel::settings {

std::string externalDisplaySummaryFor(const std::optional<rendering::ExternalDisplayDescriptor>& selected)
{
    if (!selected)
        return "Select an external display to match its current native pixel resolution.";
    return selected->name + " currently reports " + std::to_string(selected->pixelWidth) + " \u00D7 " +
           std::to_string(selected->pixelHeight) + ".";
}

}  // namespace kel::settings
