#pragma once

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace kel::rendering {

// The kind of a library asset. Its raw string is the "kind" field of the
// library file.
enum class MediaKind {
    image,
    video,
    shader,
    ndi,
    omt,
};

inline constexpr std::array<MediaKind, 5> kMediaKinds{MediaKind::image, MediaKind::video, MediaKind::shader,
                                                      MediaKind::ndi, MediaKind::omt};

std::string_view rawString(MediaKind kind);

// Exact, case-sensitive; none for any other text.
std::optional<MediaKind> mediaKindFromRawString(std::string_view text);

// The kind of a file by its extension alone (the text after the last dot of
// the last path component, ASCII lower-cased): image, video or shader, none
// for anything else. The file is not opened.
std::optional<MediaKind> mediaKindForFile(const std::filesystem::path& path);

// Thrown when JSON holds something other than one of the five raw strings.
class MediaKindDecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// JSON form: the raw string. Decoding throws MediaKindDecodeError.
void to_json(nlohmann::json& json, MediaKind kind);
void from_json(const nlohmann::json& json, MediaKind& kind);
void to_json(nlohmann::ordered_json& json, MediaKind kind);
void from_json(const nlohmann::ordered_json& json, MediaKind& kind);

}  // namespace kel::rendering
