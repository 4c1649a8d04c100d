#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kel::shaders {

// The largest shader text taken anywhere (a file loaded on a layer, imported
// or dropped into the library, opened, imported, typed or pasted in the
// editor): 1 MiB. The largest real-world shaders are a few dozen KB, and
// translation costs grow with the text, so a larger one is refused before
// it is read in full or handed to the translator.
inline constexpr std::uintmax_t kMaxShaderTextBytes = 1024 * 1024;

// "The shader is too large: N bytes; the limit is 1 MiB."
std::string shaderTooLargeMessage(std::uintmax_t bytes);

// The refusal of a text of `bytes` bytes, when it is over the limit.
std::optional<std::string> shaderSizeRefusal(std::uintmax_t bytes);

// The refusal of the regular file at `path` (symlinks followed), by its size
// alone; none for a file within the limit, a missing file or anything else
// (whatever reads it next says why it cannot).
std::optional<std::string> shaderFileSizeRefusal(const std::filesystem::path& path);

// The text of a shader file, or the operator's message why there is none.
struct ShaderFileText {
    std::optional<std::string> text;
    std::string error;
    // The file is over kMaxShaderTextBytes; `error` says so.
    bool tooLarge = false;
};

// Reads a shader file on the calling thread without ever blocking on it:
// only a regular file is read (a FIFO or device is refused at once), its
// size is checked before it is read, and its bytes must be strict UTF-8 (a
// byte-order mark is kept). NAME in the messages is the file's name:
//   Could not read shader file "NAME": No such file or directory
//   Could not read shader file "NAME": <the cause>
//   The shader is too large: N bytes; the limit is 1 MiB.
//   Shader file "NAME" is not valid UTF-8 text.
ShaderFileText readShaderFileText(const std::string& path);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no
// cut sequence.
bool isStrictUtf8(std::string_view text);

}  // namespace kel::shaders
