#include "shaders/text/ShaderFileText.h"

#include "platform/ReadWholeFile.h"

#include <filesystem>

namespace kel::shaders {

bool isStrictUtf8(std::string_view text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0)
                low = 0xA0;  // overlong
            if (c == 0xED)
                high = 0x9F;  // surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0)
                low = 0x90;  // overlong
            if (c == 0xF4)
                high = 0x8F;  // above U+10FFFF
        } else {
            return false;
        }
        if (end - p < length || p[1] < low || p[1] > high)
            return false;
        for (int i = 2; i < length; ++i)
            if (p[i] < 0x80 || p[i] > 0xBF)
                return false;
        p += length;
    }
    return true;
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
