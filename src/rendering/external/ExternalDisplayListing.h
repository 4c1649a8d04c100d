#pragma once

#include "rendering/external/DisplayEnumerator.h"
#include "rendering/external/ExternalDisplaySnapshot.h"
#include "rendering/model/ExternalDisplayDescriptor.h"

#include <vector>

namespace kel::rendering {

// Every usable screen in the system's order: Qt's placeholder (no name, no
// size) is skipped, and a screen whose identifier is already listed is left
// out with one warning. The name is the model when known, else the
// connector; the pixel size is the logical size times the pixel ratio,
// rounded half away from zero; connectors "eDP", "LVDS" and "DSI" (any case)
// are built in.
std::vector<ExternalDisplaySnapshot> externalDisplaySnapshots(const std::vector<ScreenDescription>& screens);

// The external ones, sorted by label with the current locale's collation,
// case-insensitive; equal labels keep their order.
std::vector<ExternalDisplayDescriptor> externalDisplayDescriptors(const std::vector<ExternalDisplaySnapshot>& snapshots);

}  // namespace kel::rendering
