#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kel {

// Standard Base64 (RFC 4648 alphabet, '=' padding), as JSON files store
// binary data.
std::string encodeBase64(std::span<const std::uint8_t> bytes);
// None when the text is not padded Base64 of that alphabet.
std::optional<std::vector<std::uint8_t>> decodeBase64(std::string_view text);

}  // namespace kel
