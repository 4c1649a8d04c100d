/*
 * Checks MediaAsset and MediaKind: the kind chosen from a file name's extension, equality that
 * compares kind and stored text exactly, which payload each network asset exposes, and the raw
 * string and JSON forms of MediaKind. Each table-driven case appears in its own failure message.
 */
#include "rendering/model/MediaAsset.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <optional>

namespace kel::rendering {
namespace {

// Extensions match regardless of case, and only the text after the last dot of the last path
// component counts, so "archive.png.zip" is judged by "zip" and has no kind. fromFile gives an
// asset exactly when a kind is found.
TEST(MediaAssetTest, KindByFileExtension)
{
    const struct {
        const char* path;
        std::optional<MediaKind> kind;
    } cases[] = {
        {"clip.MOV", MediaKind::video},
        {"Clip.Mov", MediaKind::video},
        {"/media/clip.mov", MediaKind::video},
        {"a.mp4", MediaKind::video},
        {"a.m4v", MediaKind::video},
        {"photo.JPEG", MediaKind::image},
        {"photo.heic", MediaKind::image},
        {"a.png", MediaKind::image},
        {"a.jpg", MediaKind::image},
        {"a.tif", MediaKind::image},
        {"a.TIFF", MediaKind::image},
        {".png", MediaKind::image},  // the text after the last dot, even for a dot file
        {"wave.FS", MediaKind::shader},
        {"a.frag", MediaKind::shader},
        {"a.glsl", MediaKind::shader},
        {"movie.avi", std::nullopt},
        {"notes.txt", std::nullopt},
        {"README", std::nullopt},
        {"archive.png.zip", std::nullopt},
        {"file.", std::nullopt},
        {"folder.png/file", std::nullopt},  // a dot in a folder name does not count
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mediaKindForFile(c.path), c.kind) << c.path;
        const auto asset = MediaAsset::fromFile(c.path);
        ASSERT_EQ(asset.has_value(), c.kind.has_value()) << c.path;
        if (asset) {
            EXPECT_EQ(asset->kind(), *c.kind);
            ASSERT_NE(asset->filePath(), nullptr);
            EXPECT_EQ(asset->filePath()->native(), c.path);  // kept exactly
        }
    }
}

// Equality compares the kind and the text as stored: paths are not normalised, names are
// case-sensitive, and the same text under two kinds is unequal.
TEST(MediaAssetTest, Equality)
{
    const struct {
        MediaAsset a;
        MediaAsset b;
        bool equal;
    } cases[] = {
        {MediaAsset::image("/m/a.png"), MediaAsset::image("/m/a.png"), true},
        {MediaAsset::image("/m/a.png"), MediaAsset::video("/m/a.png"), false},
        {MediaAsset::image("/m//a.png"), MediaAsset::image("/m/a.png"), false},  // never normalised
        {MediaAsset::image("/m/./a.png"), MediaAsset::image("/m/a.png"), false},
        {MediaAsset::shader("/m/a.fs"), MediaAsset::shader("/m/a.fs"), true},
        {MediaAsset::ndi("Studio (Cam 1)"), MediaAsset::ndi("Studio (Cam 1)"), true},
        {MediaAsset::ndi("Studio (Cam 1)"), MediaAsset::ndi("studio (cam 1)"), false},
        {MediaAsset::ndi("host:6400"), MediaAsset::omt("host:6400"), false},
        {MediaAsset::omt("host:6400"), MediaAsset::omt("host:6400"), true},
        {MediaAsset::ndi("a.png"), MediaAsset::image("a.png"), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.a == c.b, c.equal) << rawString(c.a.kind()) << " vs " << rawString(c.b.kind());
}

// Each network asset exposes only its own payload; the other accessors, the file path included,
// return null.
TEST(MediaAssetTest, NetworkPayloads)
{
    const auto ndi = MediaAsset::ndi("Studio");
    ASSERT_NE(ndi.ndiSourceName(), nullptr);
    EXPECT_EQ(*ndi.ndiSourceName(), "Studio");
    EXPECT_EQ(ndi.omtAddress(), nullptr);
    EXPECT_EQ(ndi.filePath(), nullptr);
    const auto omt = MediaAsset::omt("host:6400");
    ASSERT_NE(omt.omtAddress(), nullptr);
    EXPECT_EQ(*omt.omtAddress(), "host:6400");
    EXPECT_EQ(omt.ndiSourceName(), nullptr);
}

TEST(MediaAssetTest, MediaKindRawStringsAndJson)
{
    // In the same order as kMediaKinds, so index i pairs each kind with its name.
    const char* names[] = {"image", "video", "shader", "ndi", "omt"};
    for (std::size_t i = 0; i < kMediaKinds.size(); ++i) {
        EXPECT_EQ(rawString(kMediaKinds[i]), names[i]);
        EXPECT_EQ(mediaKindFromRawString(names[i]), kMediaKinds[i]);
        EXPECT_EQ(nlohmann::json(kMediaKinds[i]), nlohmann::json(names[i]));
        // ordered_json dumps a kind as a bare quoted string, the same as plain json.
        EXPECT_EQ(nlohmann::ordered_json(kMediaKinds[i]).dump(), std::string("\"") + names[i] + "\"");
    }
    EXPECT_EQ(nlohmann::json::parse(R"("shader")").get<MediaKind>(), MediaKind::shader);
    EXPECT_EQ(nlohmann::ordered_json::parse(R"("omt")").get<MediaKind>(), MediaKind::omt);

    // Decoding is exact: wrong case, empty or padded text, numbers, null and arrays are all
    // refused. The raw-string lookup returns nullopt for them, and both JSON flavours throw
    // MediaKindDecodeError.
    for (const char* refused : {R"("Shader")", R"("")", R"("shader ")", "3", "null", R"(["image"])"}) {
        EXPECT_EQ(mediaKindFromRawString(refused), std::nullopt);
        EXPECT_THROW(nlohmann::json::parse(refused).get<MediaKind>(), MediaKindDecodeError) << refused;
        EXPECT_THROW(nlohmann::ordered_json::parse(refused).get<MediaKind>(), MediaKindDecodeError) << refused;
    }
}

}  // namespace
}  // namespace kel::rendering
