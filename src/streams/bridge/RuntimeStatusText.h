#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kel::streams {

// `text` cut to at most `maxBytes` bytes without splitting a UTF-8 sequence:
// a status text ends on a whole character however long the path in it is.
std::string cutAtCharacterBoundary(std::string_view text, std::size_t maxBytes);

}  // namespace kel::streams
