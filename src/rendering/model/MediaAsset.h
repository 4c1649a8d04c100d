#pragma once

#include "rendering/model/MediaKind.h"

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace kel::rendering {

// What one library slot holds: an image, video or shader file by its
// location, an NDI source by its name or an OMT source by its address. Plain
// value. Paths are kept exactly as given and never normalised, so two
// different paths to one file are different assets.
class MediaAsset {
public:
    static MediaAsset image(std::filesystem::path path);
    static MediaAsset video(std::filesystem::path path);
    static MediaAsset shader(std::filesystem::path path);
    static MediaAsset ndi(std::string sourceName);
    static MediaAsset omt(std::string address);

    // The asset of a file whose extension names an image, video or shader;
    // none otherwise.
    static std::optional<MediaAsset> fromFile(std::filesystem::path path);

    MediaKind kind() const { return m_kind; }

    // The file of an image, video or shader asset; null for network sources.
    const std::filesystem::path* filePath() const { return std::get_if<std::filesystem::path>(&m_payload); }
    // The source name of an NDI asset; null otherwise.
    const std::string* ndiSourceName() const;
    // The address of an OMT asset; null otherwise.
    const std::string* omtAddress() const;

    // Same kind and byte-equal payload (paths compared as text, names and
    // addresses case-sensitively).
    bool operator==(const MediaAsset& other) const;

private:
    MediaAsset(MediaKind kind, std::variant<std::filesystem::path, std::string> payload);

    MediaKind m_kind;
    std::variant<std::filesystem::path, std::string> m_payload;
};

}  // namespace kel::rendering
