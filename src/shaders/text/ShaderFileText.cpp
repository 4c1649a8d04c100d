#include "shaders/text/ShaderFileText.h"

#include "platform/ReadWholeFile.h"
#include "platform/Utf8.h"

#include <filesystem>

namespace kel::shaders {

bool isStrictUtf8(std::string_view text)
{
    return isValidUtf8(text);
}

ShaderFileText readShaderFileText(const std::string& path)
{
    const std::string name = std::filesystem::path(path).filename().string();
    auto read = readRegularFile(path);
    if (!read)
        return {std::nullopt, "Could not read shader file \"" + name + "\": " + read.error().message};
    if (!*read)
        return {std::nullopt, "Could not read shader file \"" + name + "\": No such file or directory"};
    if (!isStrictUtf8(**read))
        return {std::nullopt, "Shader file \"" + name + "\" is not valid UTF-8 text."};
    return {std::move(**read), {}};
}

}  // namespace kel::shaders
