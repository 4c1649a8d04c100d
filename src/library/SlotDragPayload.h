#pragma once

#include <optional>
#include <string>
#include <string_view>

// The text a Library tile carries when it is dragged ("kel-slot:7"), and its
// reading back when text is dropped on a tile. Pure functions; the text of a
// drop comes from any program, so parsing accepts nothing but the exact form.
namespace kel::library {

// "kel-slot:" followed by the number in decimal.
std::string slotDragPayload(int slot);

// The slot a dropped text names, or none. The text must begin with
// "kel-slot:"; every occurrence of that prefix is then removed (so
// "kel-slot:1kel-slot:2" reads 12), and what is left must be an optional
// sign and at least one ASCII digit, nothing else, within 64 bits, naming
// 1–255.
std::optional<int> parseSlotPayload(std::string_view text);

}  // namespace kel::library
