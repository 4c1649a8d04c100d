#pragma once

#include "platform/Observable.h"
#include "rendering/model/ExternalDisplayDescriptor.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace kel::rendering {

// What the Output menu and the settings window use of the external output
// controller. Readers get and subscribe to the two observables; only the
// controller sets them, and only to a changed value. A picker writes
// `preferredExternalDisplayID` on the process's AppPreferences, then calls
// refreshExternalDisplays(). Main thread only.
class ExternalOutputControlling {
public:
    virtual ~ExternalOutputControlling() = default;

    // The connected displays other than built-in ones, sorted by label.
    virtual Observable<std::vector<ExternalDisplayDescriptor>>& externalDisplays() = 0;
    // The preferred display while it is connected, else none.
    virtual Observable<std::optional<std::uint32_t>>& selectedDisplayID() = 0;
    // The listed descriptor of selectedDisplayID(), if any.
    virtual std::optional<ExternalDisplayDescriptor> selectedDisplay() = 0;
    // Lists the displays again and opens, keeps or closes the full-screen
    // output to match the preferred display; an output kept is brought back
    // in front, also from minimised.
    virtual void refreshExternalDisplays() = 0;
};

}  // namespace kel::rendering
