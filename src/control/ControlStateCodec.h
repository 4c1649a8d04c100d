#pragma once

#include "control/PersistedControlSnapshot.h"
#include "platform/Result.h"

#include <string>
#include <string_view>

namespace kel::control {

// The text of "control_state.json" and back. Decoding is strict: a channel
// key is an optional sign and digits within the 64-bit range (when two keys
// name the same number, the later one in the text wins); a channel value is a
// number with an exact integral value in 0–65535; "layers" is required, and
// so is each layer's integral "layerID". Unknown keys are ignored. The error
// says where the text breaks a rule, for example
// "masterChannelValues"."1" = 70000 is outside 0–65535.
Result<PersistedControlSnapshot> decodeControlState(std::string_view text);

// Compact JSON, channels in ascending numeric order; "masterIntensity" is
// never written.
std::string encodeControlState(const PersistedControlSnapshot& snapshot);

}  // namespace kel::control
