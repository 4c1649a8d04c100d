#pragma once

#include <string>

namespace kel {

// A random (version 4) UUID in upper case, 8-4-4-4-12 hex digits, from the
// kernel's random source: names for files that must not collide.
std::string makeUuidText();

}  // namespace kel
