#pragma once

#include <string>

namespace kel::library {

// The duration text of a video slot's badge: "1h 0m 0s", "1m 5s 15f", "0s 5f".
// Hours and minutes appear only from the first non-zero one on, seconds
// always, frames when above 0. A duration that is not finite or below 0 reads
// "0s"; above 1e9 s it is taken as 1e9 s. A frame rate that is not finite or
// not above 0 gives no frames part; above 1000 it is taken as 1000.
std::string durationLabel(float frameRate, double duration);

}  // namespace kel::library
