/*
 * Builds library assets through named constructors that pair a kind with a payload, and compares
 * assets by kind and raw bytes. Each factory fixes which payload alternative goes with a kind:
 * image, video and shader hold a path, while ndi and omt hold a string. The accessors and
 * operator== depend on that pairing, and the private constructor lets no other pairing be made.
 */
#include "rendering/model/MediaAsset.h"

#include <utility>

namespace kel::rendering {

MediaAsset::MediaAsset(MediaKind kind, std::variant<std::filesystem::path, std::string> payload)
    : m_kind(kind)
    , m_payload(std::move(payload))
{
}

MediaAsset MediaAsset::image(std::filesystem::path path)
{
    return MediaAsset(MediaKind::image, std::move(path));
}

MediaAsset MediaAsset::video(std::filesystem::path path)
{
    return MediaAsset(MediaKind::video, std::move(path));
}

MediaAsset MediaAsset::shader(std::filesystem::path path)
{
    return MediaAsset(MediaKind::shader, std::move(path));
}

MediaAsset MediaAsset::ndi(std::string sourceName)
{
    return MediaAsset(MediaKind::ndi, std::move(sourceName));
}

MediaAsset MediaAsset::omt(std::string address)
{
    return MediaAsset(MediaKind::omt, std::move(address));
}

// The kind comes from mediaKindForFile, so "clip.MOV" becomes a video asset and "notes.txt" gives
// none.
std::optional<MediaAsset> MediaAsset::fromFile(std::filesystem::path path)
{
    const auto kind = mediaKindForFile(path);
    if (!kind)
        return std::nullopt;
    return MediaAsset(*kind, std::move(path));
}

// The kind is checked as well as the alternative because an OMT asset also holds a string.
const std::string* MediaAsset::ndiSourceName() const
{
    return m_kind == MediaKind::ndi ? std::get_if<std::string>(&m_payload) : nullptr;
}

const std::string* MediaAsset::omtAddress() const
{
    return m_kind == MediaKind::omt ? std::get_if<std::string>(&m_payload) : nullptr;
}

bool MediaAsset::operator==(const MediaAsset& other) const
{
    if (m_kind != other.m_kind)
        return false;
    // std::filesystem::path equality compares element-wise ("a//b" equals
    // "a/b"); assets compare the bytes of the path.
    if (const auto* path = filePath()) {
        const auto* otherPath = other.filePath();
        return otherPath && path->native() == otherPath->native();
    }
    // Only ndi and omt assets get here, and equal kinds mean both payloads hold a string, so
    // std::get does not throw.
    return std::get<std::string>(m_payload) == std::get<std::string>(other.m_payload);
}

}  // namespace kel::rendering
