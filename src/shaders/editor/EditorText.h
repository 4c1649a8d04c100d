#pragma once

#include <string>
#include <string_view>

namespace kel::shaders {

// The text as the code editor gives it back: "\r\n", "\r" and U+2029 (the
// editor document's block separator) become "\n"; nothing else changes (no-break
// spaces and U+2028 stay). The editor's model keeps its text in this form, so
// comparing it with the editor's text never sees a difference that only the
// line breaks make.
std::string normalizeLineBreaks(std::string_view text);

}  // namespace kel::shaders
