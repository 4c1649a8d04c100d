#include "rendering/ImageCache.h"

#include "platform/Log.h"
#include "platform/gfx/GlContext.h"
#include "platform/gfx/Texture.h"

#include <epoxy/gl.h>

#include <sys/stat.h>

#include <algorithm>

namespace kel::rendering {

namespace {

const auto& log()
{
    static const auto logger = kel::logger("LayerCompositor");
    return logger;
}

constexpr int kLargestSide = 16384;

}  // namespace

ImageCache::ImageCache(gfx::GlContext& context, const MediaClock& clock, Decoder decoder)
    : m_context(context)
    , m_clock(clock)
    , m_decoder(std::move(decoder))
{
}

ImageCache::FileStamp ImageCache::stampOf(const std::filesystem::path& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return {};
    return {false, static_cast<std::uintmax_t>(info.st_size),
            std::int64_t(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

gfx::Image ImageCache::image(const std::filesystem::path& path)
{
    const std::string& key = path.native();  // no copy: this runs for every still layer of a composed frame
    if (auto found = m_index.find(key); found != m_index.end()) {
        m_entries.splice(m_entries.begin(), m_entries, found->second);
        return found->second->image;
    }
    const FileStamp stamp = stampOf(path);
    if (auto failed = m_failures.find(key); failed != m_failures.end()) {
        const bool unchanged = failed->second.stamp == stamp;
        if (unchanged && m_clock.now() - failed->second.time < kRetryInterval)
            return {};
    }
    return load(path, key, stamp);
}

// The stamp is taken before decoding, so a file replaced meanwhile is seen as
// changed next time.
gfx::Image ImageCache::load(const std::filesystem::path& path, const std::string& key, const FileStamp& stamp)
{
    const int maxSide = std::min(m_context.maxTextureSize(), kLargestSide);
    auto decoded = m_decoder(path, maxSide);
    if (!decoded.ok()) {
        recordFailure(key, stamp, decoded.error().message);
        return {};
    }
    const auto& pixels = decoded.value();
    if (pixels.width < 1 || pixels.height < 1 || pixels.width > maxSide || pixels.height > maxSide ||
        pixels.rgba.size() < std::size_t(pixels.width) * pixels.height * 4) {
        recordFailure(key, stamp, "decoded image has an unusable size");
        return {};
    }
    auto texture = gfx::Texture::create(m_context, pixels.width, pixels.height, gfx::TextureFormat::rgba8);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTextureSubImage2D(texture->name(), 0, 0, 0, pixels.width, pixels.height, GL_RGBA, GL_UNSIGNED_BYTE,
                        pixels.rgba.data());
    const std::uint64_t bytes = texture->byteSize();
    gfx::Image image = gfx::Image::fromTexture(std::move(texture), gfx::TextureOrientation::topFirst);
    m_failures.erase(key);
    m_entries.push_front({key, image, bytes});
    m_index[key] = m_entries.begin();
    m_bytes += bytes;
    evictBeyondLimits();
    return image;
}

void ImageCache::recordFailure(const std::string& key, const FileStamp& stamp, const std::string& reason)
{
    auto [it, inserted] = m_failures.try_emplace(key);
    Failure& failure = it->second;
    if (inserted || failure.reason != reason)
        log()->info("image \"{}\" cannot be shown: {}", key, reason);
    failure.stamp = stamp;
    failure.time = m_clock.now();
    failure.reason = reason;
    failure.order = ++m_failureOrder;
    if (m_failures.size() > kMaxFailures) {
        auto oldest = std::min_element(m_failures.begin(), m_failures.end(), [](const auto& a, const auto& b) {
            return a.second.order < b.second.order;
        });
        m_failures.erase(oldest);
    }
}

void ImageCache::evictBeyondLimits()
{
    while (m_entries.size() > 1 && (m_entries.size() > kCapacity || m_bytes > kByteBudget)) {
        m_bytes -= m_entries.back().bytes;
        m_index.erase(m_entries.back().key);
        m_entries.pop_back();
    }
}

}  // namespace kel::rendering
