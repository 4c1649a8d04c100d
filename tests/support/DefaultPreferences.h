#pragma once

#include <string_view>

namespace kel::test {

// The preferences file a first launch writes, to the byte: every key in the
// order the store holds it, with its default.
inline constexpr std::string_view kDefaultPreferencesFile = R"({
  "showStatistics": false,
  "retainStateOnRelaunch": false,
  "alternateZeroMode": true,
  "showOutputWindow": true,
  "outputWindowAlwaysOnTop": false,
  "outputWindowPreserveAspect": false,
  "preferredExternalDisplayID": -1,
  "useExternalDisplayNativeResolution": false,
  "sacnEnabled": true,
  "sacnMode": "singleUniverse",
  "sacnStartUniverse": 1,
  "sacnStartAddress": 1,
  "sacnSmoothing": false,
  "dmxPersonality": "8standard",
  "canvasWidth": 1920,
  "canvasHeight": 1080,
  "outputScalingMode": "stretch",
  "ndiOutputEnabled": false,
  "omtOutputEnabled": false
}
)";

}  // namespace kel::test
