#pragma once

#include "rendering/model/ExternalDisplayDescriptor.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kel::rendering {

// One row of a display picker (the Output menu and the settings window).
// `label` is shown as plain text, never as markup; `id` none stands for "None".
struct ExternalDisplayPickerRow {
    std::string label;
    std::optional<std::uint32_t> id;

    bool operator==(const ExternalDisplayPickerRow&) const = default;
};

ExternalDisplayPickerRow externalDisplayPickerRow(const ExternalDisplayDescriptor& display);

}  // namespace kel::rendering
