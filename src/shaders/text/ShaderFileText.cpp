/*
 * Enforces the shader size limit and reads shader files. The size refusals share one message
 * builder, and readShaderFileText checks the read result, then the size, then UTF-8 validity,
 * returning the first failure as a message.
 */
#include "shaders/text/ShaderFileText.h"

#include "platform/ReadWholeFile.h"
#include "platform/Utf8.h"

#include <filesystem>

namespace kel::shaders {

std::string shaderTooLargeMessage(std::uintmax_t bytes)
{
    return "The shader is too large: " + std::to_string(bytes) + " bytes; the limit is 1 MiB.";
}

std::optional<std::string> shaderSizeRefusal(std::uintmax_t bytes)
{
    // The limit is inclusive: exactly 1,048,576 bytes passes, and one more is refused.
    if (bytes <= kMaxShaderTextBytes)
        return std::nullopt;
    return shaderTooLargeMessage(bytes);
}

std::optional<std::string> shaderFileSizeRefusal(const std::filesystem::path& path)
{
    std::error_code error;
    // Any filesystem error, a missing path or a non-regular file yields no refusal here.
    if (!std::filesystem::is_regular_file(path, error))
        return std::nullopt;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    return error ? std::nullopt : shaderSizeRefusal(size);
}

bool isStrictUtf8(std::string_view text)
{
    return isValidUtf8(text);
}

ShaderFileText readShaderFileText(const std::string& path)
{
    // Messages name only the file's last path component, not its directory.
    const std::string name = std::filesystem::path(path).filename().string();
    auto read = readRegularFileUpTo(path, kMaxShaderTextBytes);
    if (!read)
        return {std::nullopt, "Could not read shader file \"" + name + "\": " + read.error().message};
    if (read->tooLarge)
        return {std::nullopt, shaderTooLargeMessage(*read->tooLarge), true};
    if (!read->bytes)
        return {std::nullopt, "Could not read shader file \"" + name + "\": No such file or directory"};
    if (!isStrictUtf8(*read->bytes))
        return {std::nullopt, "Shader file \"" + name + "\" is not valid UTF-8 text."};
    return {std::move(read->bytes), {}};
}

}  // namespace kel::shaders
