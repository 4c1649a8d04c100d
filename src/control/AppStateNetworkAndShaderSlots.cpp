// Network sources into slots, and the shader text the editor reads and saves.

#include "control/AppState.h"

#include "library/ThumbnailWorker.h"
#include "platform/AtomicFile.h"
#include "platform/ReadWholeFile.h"
#include "platform/Utf8.h"
#include "shaders/files/ShaderFileStore.h"
#include "shaders/text/ShaderFileText.h"

#include <system_error>
#include <utility>

namespace kel::control {

using library::isLibrarySlot;
using rendering::MediaAsset;

namespace {

// The slot's shader file; null for any other slot.
const std::filesystem::path* shaderFile(const std::optional<MediaAsset>& asset)
{
    if (!asset || asset->kind() != rendering::MediaKind::shader)
        return nullptr;
    return asset->filePath();
}

}  // namespace

void AppState::assignNDISource(std::optional<streams::NDISourceDescriptor> descriptor,
                               std::shared_ptr<const PixelBuffer> previewFrame, int slot)
{
    if (m_shutDown || !isLibrarySlot(slot) || !descriptor || descriptor->sourceName.empty())
        return;
    // The tile keeps its picture until one is made from the frame.
    std::optional<library::Thumbnail> kept = m_libraryStore.slot(slot)->thumbnail;
    MediaAsset asset = MediaAsset::ndi(std::move(descriptor->sourceName));
    m_libraryStore.setAsset(asset, std::move(kept), slot);
    finishLibraryChange();
    if (previewFrame)
        networkThumbnailTask(std::move(previewFrame), std::move(asset), slot);
}

void AppState::assignOMTSource(std::optional<streams::OMTSourceDescriptor> descriptor,
                               std::shared_ptr<const PixelBuffer> previewFrame, int slot)
{
    if (m_shutDown || !isLibrarySlot(slot) || !descriptor || descriptor->address.empty())
        return;
    std::optional<library::Thumbnail> kept = m_libraryStore.slot(slot)->thumbnail;
    MediaAsset asset = MediaAsset::omt(std::move(descriptor->address));
    m_libraryStore.setAsset(asset, std::move(kept), slot);
    finishLibraryChange();
    if (previewFrame)
        networkThumbnailTask(std::move(previewFrame), std::move(asset), slot);
}

void AppState::networkThumbnailTask(std::shared_ptr<const PixelBuffer> frame, MediaAsset asset, int slot)
{
    if (m_shutDown || !m_thumbnails)
        return;
    m_thumbnails->makeFrameThumbnail(
        std::move(frame), [weak = weak_from_this(), asset = std::move(asset), slot](std::optional<library::Thumbnail> made) {
            const auto self = weak.lock();
            if (!self || self->m_shutDown || !isLibrarySlot(slot) || self->m_libraryStore.asset(slot) != asset)
                return;
            // A frame that gave no picture leaves the one the tile shows.
            if (!made)
                return;
            self->m_libraryStore.setThumbnail(std::move(made), slot);
            self->saveLibrary();
        });
}

std::optional<std::string> AppState::shaderSourceText(int slot) const
{
    if (!isLibrarySlot(slot))
        return std::nullopt;
    const auto asset = m_libraryStore.asset(slot);
    const auto* path = shaderFile(asset);
    if (!path)
        return std::nullopt;
    // Only a regular file (opening a FIFO would block the main thread), and
    // none over the size limit (reading it would stall the main thread).
    auto read = readRegularFileUpTo(*path, shaders::kMaxShaderTextBytes);
    if (!read || !read->bytes || !isValidUtf8(*read->bytes))
        return std::nullopt;
    return std::move(read->bytes);
}

std::optional<std::string> AppState::shaderSourceRefusal(int slot) const
{
    if (!isLibrarySlot(slot))
        return std::nullopt;
    const auto asset = m_libraryStore.asset(slot);
    const auto* path = shaderFile(asset);
    return path ? shaders::shaderFileSizeRefusal(*path) : std::nullopt;
}

std::optional<std::filesystem::path> AppState::managedShaderURL(int slot) const
{
    if (!isLibrarySlot(slot) || !m_shaderFiles)
        return std::nullopt;
    const auto asset = m_libraryStore.asset(slot);
    const auto* path = shaderFile(asset);
    if (!path || !m_shaderFiles->isManagedShaderFile(*path))
        return std::nullopt;
    return *path;
}

bool AppState::saveShaderSource(std::string_view text, int slot)
{
    if (m_shutDown || !isLibrarySlot(slot) || !m_shaderFiles)
        return false;
    auto target = managedShaderURL(slot);
    if (target) {
        // A managed file that is there but could not be read as text: the
        // editor showed its template, which must not replace the user's
        // shader. The text goes into a new file and the old one stays.
        std::error_code error;
        const bool present = std::filesystem::exists(*target, error) || error;
        if (present && !shaderSourceText(slot))
            target.reset();
    }
    if (!target) {
        auto made = m_shaderFiles->makeShaderFileURL("frag");
        if (!made)
            return false;
        target = std::move(made).value();
    }
    // Atomic: a symlink at the target is replaced, never written through.
    if (!writeFileAtomically(*target, text))
        return false;
    assignAsset(slot, *target);
    return true;
}

}  // namespace kel::control
