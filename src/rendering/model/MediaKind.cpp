/*
 * Maps media kinds to and from their raw strings and JSON, and classifies files by extension. File
 * classification lower-cases the last extension and checks it against three fixed lists, in the
 * order image, video, shader. JSON decoding goes through one template shared by the plain and
 * ordered JSON types, so both accept and reject the same input.
 */
#include "rendering/model/MediaKind.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>

namespace kel::rendering {

namespace {

constexpr std::array<std::string_view, 6> kImageExtensions{"png", "jpg", "jpeg", "heic", "tif", "tiff"};
constexpr std::array<std::string_view, 3> kVideoExtensions{"mov", "mp4", "m4v"};
constexpr std::array<std::string_view, 3> kShaderExtensions{"frag", "fs", "glsl"};

template <typename List>
bool contains(const List& list, std::string_view text)
{
    return std::find(list.begin(), list.end(), text) != list.end();
}

// Works on the native bytes: std::filesystem::path::extension() would give a
// leading-dot name such as ".png" no extension at all.
std::string lowerCasedExtension(const std::filesystem::path& path)
{
    const std::string& text = path.native();
    // Only '/' separates components here. For "dir.v2/readme" the dot lies before componentStart,
    // so there is no extension.
    const std::size_t componentStart = text.rfind('/') == std::string::npos ? 0 : text.rfind('/') + 1;
    const std::size_t dot = text.rfind('.');
    if (dot == std::string::npos || dot < componentStart)
        return {};
    // For "photo.JPG" this takes "JPG". A trailing dot yields an empty string, which matches no
    // list.
    std::string extension = text.substr(dot + 1);
    // Only the ASCII letters A to Z change, so the result does not depend on the C locale and
    // other bytes pass through as they are.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return extension;
}

template <typename Json>
void decode(const Json& json, MediaKind& kind)
{
    if (!json.is_string())
        throw MediaKindDecodeError("media kind is not a string: " + json.dump());
    // get_ref is valid only because is_string was checked above, and it reads the text without
    // copying it.
    const auto parsed = mediaKindFromRawString(json.template get_ref<const std::string&>());
    if (!parsed)
        throw MediaKindDecodeError("unknown media kind: " + json.dump());
    kind = *parsed;
}

}  // namespace

std::string_view rawString(MediaKind kind)
{
    switch (kind) {
    case MediaKind::image:
        return "image";
    case MediaKind::video:
        return "video";
    case MediaKind::shader:
        return "shader";
    case MediaKind::ndi:
        return "ndi";
    case MediaKind::omt:
        return "omt";
    }
    return {};
}

std::optional<MediaKind> mediaKindFromRawString(std::string_view text)
{
    // rawString is the single table for both directions, so a new enumerator needs a case there
    // and an entry in kMediaKinds.
    for (MediaKind kind : kMediaKinds) {
        if (rawString(kind) == text)
            return kind;
    }
    return std::nullopt;
}

std::optional<MediaKind> mediaKindForFile(const std::filesystem::path& path)
{
    const std::string extension = lowerCasedExtension(path);
    if (contains(kImageExtensions, extension))
        return MediaKind::image;
    if (contains(kVideoExtensions, extension))
        return MediaKind::video;
    if (contains(kShaderExtensions, extension))
        return MediaKind::shader;
    return std::nullopt;
}

void to_json(nlohmann::json& json, MediaKind kind)
{
    json = std::string(rawString(kind));
}

void from_json(const nlohmann::json& json, MediaKind& kind)
{
    decode(json, kind);
}

void to_json(nlohmann::ordered_json& json, MediaKind kind)
{
    json = std::string(rawString(kind));
}

void from_json(const nlohmann::ordered_json& json, MediaKind& kind)
{
    decode(json, kind);
}

}  // namespace kel::rendering
