#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kel::shaders {

// The text of a shader file, or the operator's message why there is none.
struct ShaderFileText {
    std::optional<std::string> text;
    std::string error;
};

// Reads a shader file on the calling thread without ever blocking on it:
// only a regular file is read (a FIFO or device is refused at once), and its
// bytes must be strict UTF-8 (a byte-order mark is kept). NAME in the
// messages is the file's name:
//   Could not read shader file "NAME": No such file or directory
//   Could not read shader file "NAME": <the cause>
//   Shader file "NAME" is not valid UTF-8 text.
ShaderFileText readShaderFileText(const std::string& path);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no
// cut sequence.
bool isStrictUtf8(std::string_view text);

}  // namespace kel::shaders
