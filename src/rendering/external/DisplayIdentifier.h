#pragma once

#include "rendering/external/DisplayEnumerator.h"

#include <cstdint>
#include <string_view>

namespace kel::rendering {

// 32-bit FNV-1a over bytes.
std::uint32_t fnv1a32(std::string_view bytes);

// A screen's stable identifier: FNV-1a over its connector name,
// manufacturer, model and serial number joined by the byte 0x1F. The
// connector is part of it, so two identical projectors differ.
std::uint32_t displayIdentifier(const ScreenDescription& screen);

}  // namespace kel::rendering
