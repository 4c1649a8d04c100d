#pragma once

#include "streams/model/NDISourceDescriptor.h"
#include "streams/model/OMTSourceDescriptor.h"

#include <optional>
#include <string>
#include <vector>

namespace kel::streams {

// One entry of a source window's picker after "No selection": `key` is what
// the model is told (an NDI name or an OMT address), `text` what the operator
// reads. Both come from the network and are shown as plain text only.
struct PickerRow {
    std::string key;
    std::string text;

    bool operator==(const PickerRow&) const = default;
};

// The rows for the sources discovery lists plus the chosen one when it is not
// listed, normalised as discovery normalises its lists. Only a chosen source
// discovery does not list reads "<text> (Unavailable)". Pure functions.
std::vector<PickerRow> ndiPickerRows(const std::vector<NDISourceDescriptor>& listed,
                                     const std::optional<std::string>& selected);
std::vector<PickerRow> omtPickerRows(const std::vector<OMTSourceDescriptor>& listed,
                                     const std::optional<std::string>& selectedAddress);

}  // namespace kel::streams
