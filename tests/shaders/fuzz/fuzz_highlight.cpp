// libFuzzer target: any UTF-16 units (lone surrogates included) through the
// editor's colouring rules, as a block of an imported or pasted text reaches
// them. A span outside the line, an empty span, an exception, a crash or a
// sanitizer report is a finding.

#include "shaders/editor/GlslHighlightRules.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::u16string line(size / 2, u'\0');
    if (!line.empty())
        std::memcpy(line.data(), data, line.size() * 2);
    for (const kel::shaders::HighlightSpan& span : kel::shaders::GlslHighlightRules::shared().spans(line)) {
        if (span.start < 0 || span.length <= 0 || static_cast<std::size_t>(span.start) + span.length > line.size())
            std::abort();
    }
    return 0;
}
