#pragma once

#include "shaders/translate/ShaderShim.h"

#include <algorithm>
#include <string>

namespace kel::shaders::test {

inline int lineFeeds(const std::string& text)
{
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// The user code of a Metal program: between the struct's "shader" marker and
// the "kel_host" marker.
inline std::string metalCode(const ShaderShim::Program& program)
{
    const std::string open = "\n#line 1 \"shader\"\n";
    const std::string close = "\n#line 1 \"kel_host\"\n";
    const std::size_t start = program.source.find(open) + open.size();
    return program.source.substr(start, program.source.rfind(close) - start);
}

// Lines [first, last) of a text, 1-based, each with its line feed.
inline std::string lines(const std::string& text, int first, int last)
{
    std::size_t start = 0;
    for (int line = 1; line < first; ++line) {
        start = text.find('\n', start) + 1;
    }
    std::size_t end = start;
    for (int line = first; line < last; ++line) {
        end = text.find('\n', end) + 1;
    }
    return text.substr(start, end - start);
}

// The GLSL user segment without the line feed that ends it.
inline std::string glslSegment(const ShaderShim::Program& program)
{
    const auto& map = program.glsl.lineMap;
    std::string segment = lines(program.glsl.fragmentSource, map.firstShaderLine, map.firstHostLine);
    segment.pop_back();
    return segment;
}

inline std::string failureOf(const std::string& text)
{
    try {
        ShaderShim::translate(text);
    } catch (const ISFDocument::Failure& failure) {
        return failure.message;
    }
    return "<translated>";
}

}  // namespace kel::shaders::test
