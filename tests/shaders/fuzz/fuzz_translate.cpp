// libFuzzer target: any bytes through ShaderShim::translate. A Failure is a
// fine answer; any other exception, a crash, a sanitizer report or a broken
// program structure is a finding.

#include "shaders/translate/ShaderShim.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace kel::shaders;

// Aborts on a broken condition so libFuzzer records the input as a finding.
void require(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

int lineCount(const std::string& text)
{
    // Counts line feeds plus one: "a\nb" gives 2, and empty text gives 1.
    int lines = 1;
    for (const char c : text) {
        lines += c == '\n' ? 1 : 0;
    }
    return lines;
}

void checkProgram(const ShaderShim::Program& program)
{
    const std::string& source = program.source;
    // No input-value placeholder may survive translation.
    require(source.find("/*kel_input_values*/") == std::string::npos);
    const std::string marker = "\n#line 1 \"kel_host\"\n";
    // rfind takes the last marker, so a marker copied into the shader text itself is not mistaken
    // for the host part.
    const std::size_t host = source.rfind(marker);
    require(host != std::string::npos);
    // The 22 characters after the marker must be exactly "};\nstruct KelUniforms ".
    require(source.compare(host + marker.size(), 22, "};\nstruct KelUniforms ") == 0);

    const GlslLineMap& map = program.glsl.lineMap;
    // Line map order must hold: 1 ≤ firstShaderLine ≤ firstHostLine ≤ number of lines in the
    // fragment source.
    require(map.firstShaderLine >= 1);
    require(map.firstShaderLine <= map.firstHostLine);
    require(map.firstHostLine <= lineCount(program.glsl.fragmentSource));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        // Failure is an accepted outcome; any other exception leaves the entry point and ends the
        // run as a finding.
        checkProgram(ShaderShim::translate(text));
    } catch (const ISFDocument::Failure&) {
    }
    try {
        if (const auto document = ISFDocument::parse(text)) {
            // A parsed document rewritten with no new values must still produce text.
            const std::string rewritten = document->updatingDefaults({});
            require(!rewritten.empty());
        }
    } catch (const ISFDocument::Failure&) {
    }
    return 0;
}
