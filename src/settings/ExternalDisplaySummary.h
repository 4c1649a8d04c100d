#pragma once

#include "rendering/model/ExternalDisplayDescriptor.h"

#include <optional>
#include <string>

namespace kel::settings {

// The subtitle of the settings window's display picker: "Studio currently
// reports 3840 × 2160." for a selected display (its name alone, plain
// decimals), else a hint to select one.
std::string externalDisplaySummaryFor(const std::optional<rendering::ExternalDisplayDescriptor>& selected);

}  // namespace kel::settings
