#pragma once

#include "library/persistence/PersistedSlotRecord.h"
#include "platform/Result.h"

#include <string>
#include <string_view>
#include <vector>

namespace kel::library {

// The text of "library_slots.json" and back.
//
// Decoding fails only when the text is not JSON or its top level is not an
// array; the error carries the parser's text. An element decodes when it is
// an object with an integral "index" (a JSON number with an exact 64-bit
// integer value, so 2.0 counts and 2.5, true or "2" do not), a string "path"
// and a "kind" that is one of the five lower-case kind names;
// "thumbnailPNGData" (padded standard Base64), "ndiSourceName" and
// "omtSourceAddress" are strings, absent or null. Unknown keys are ignored;
// of a repeated key the last wins. Any other element is dropped without a
// word and the rest keep their order. Nothing else is judged here.
Result<std::vector<PersistedSlotRecord>> decodeLibraryFile(std::string_view text);

// A compact JSON array; each object has "index", "path", "kind" and then only
// the optional keys that are present. Text that is not valid UTF-8 is written
// with U+FFFD in its place instead of failing.
std::string encodeLibraryFile(const std::vector<PersistedSlotRecord>& records);

}  // namespace kel::library
