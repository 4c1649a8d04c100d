#pragma once

#include "platform/MediaClock.h"
#include "platform/Result.h"
#include "platform/gfx/Image.h"
#include "platform/images/ImageFileDecoder.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <string>
#include <unordered_map>

namespace kel::gfx {
class GlContext;
}

namespace kel::rendering {

// Still images for layers, decoded and uploaded once, keyed by the exact path
// text. Holds the 32 most recently used images within a 1 GiB texture budget
// (least recently used dropped first; the image just loaded always stays). A
// cached image is used while it stays cached, even if the file changes.
//
// A failed load is remembered with the file's size and modification time (or
// that it was missing) and tried again only when those change or 2 s have
// passed, never on every frame; at most 256 failures are remembered. Each
// failure (path, reason) is logged once at info level.
//
// Render thread only, with the context current (decoding and upload happen
// here, at first use).
class ImageCache {
public:
    using Decoder = std::function<Result<images::DecodedImage>(const std::filesystem::path&, int maxSide)>;

    static constexpr std::size_t kCapacity = 32;
    static constexpr std::uint64_t kByteBudget = std::uint64_t(1) << 30;
    static constexpr double kRetryInterval = 2.0;
    static constexpr std::size_t kMaxFailures = 256;

    ImageCache(gfx::GlContext& context, const MediaClock& clock, Decoder decoder = &images::ImageFileDecoder::decode);

    // The image of the file (extent (0, 0, w, h), top row up), or none.
    gfx::Image image(const std::filesystem::path& path);

    std::size_t size() const { return m_entries.size(); }
    std::uint64_t bytes() const { return m_bytes; }

private:
    struct Entry {
        std::string key;
        gfx::Image image;
        std::uint64_t bytes = 0;
    };
    struct FileStamp {
        bool missing = true;
        std::uintmax_t size = 0;
        std::int64_t modified = 0;  // nanoseconds
        bool operator==(const FileStamp&) const = default;
    };
    struct Failure {
        FileStamp stamp;
        double time = 0;
        std::string reason;
        std::uint64_t order = 0;
    };

    static FileStamp stampOf(const std::filesystem::path& path);
    gfx::Image load(const std::filesystem::path& path, const std::string& key, const FileStamp& stamp);
    void recordFailure(const std::string& key, const FileStamp& stamp, const std::string& reason);
    void evictBeyondLimits();

    gfx::GlContext& m_context;
    const MediaClock& m_clock;
    Decoder m_decoder;
    std::list<Entry> m_entries;  // most recently used first
    std::unordered_map<std::string, std::list<Entry>::iterator> m_index;
    std::unordered_map<std::string, Failure> m_failures;
    std::uint64_t m_failureOrder = 0;
    std::uint64_t m_bytes = 0;
};

}  // namespace kel::rendering
