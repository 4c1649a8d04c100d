// The library's slot operations: files into slots, clearing and swapping,
// saving, and the background thumbnails and video probes.

#include "control/AppState.h"

#include "library/LibrarySaver.h"
#include "library/ThumbnailWorker.h"
#include "platform/Log.h"
#include "platform/Utf8.h"
#include "shaders/files/ShaderFileStore.h"
#include "shaders/text/ShaderFileText.h"

#include <string_view>
#include <utility>

namespace kel::control {

namespace {

using library::isLibrarySlot;
using rendering::MediaAsset;

// The "KelDrop:" lines of the slot operations.
const auto& dropLog()
{
    // A function-local static: one logger, made on first use and shared by every slot operation.
    static const auto log = kel::logger();
    return log;
}

// The library file is JSON text, which cannot hold a path whose bytes are not
// UTF-8: saved, such a path would come back as another file, and the slot would
// be lost at the next start. So it never enters a slot.
constexpr std::string_view kPathNotUtf8 = "path is not UTF-8 text, which the library file cannot store";

// An asset without a file path (a network source) always counts as storable. A file asset counts
// only when its native path bytes are valid UTF-8.
bool hasStorablePath(const MediaAsset& asset)
{
    const std::filesystem::path* path = asset.filePath();
    return !path || isValidUtf8(path->native());
}

// A shader from an unstorable place is fine once copied into the managed
// folder under a new name; otherwise the copy made for it goes again.
std::optional<MediaAsset> storableImport(AppState& state, MediaAsset asset)
{
    // importCopy returns the asset unchanged when it is not a shader, there is no shader store,
    // the file is already managed, or the copy failed. In those cases the check applies to the
    // original path.
    MediaAsset imported = state.importCopy(asset);
    if (hasStorablePath(imported))
        return imported;
    // The result differs from the input only when a copy was made. That new managed file is
    // removed, with errors ignored, so a refused import leaves no stray file behind.
    if (imported != asset) {
        std::error_code ignored;
        std::filesystem::remove(*imported.filePath(), ignored);
    }
    return std::nullopt;
}

// A shader file over the size limit never enters a slot; nothing of it is
// read or copied.
std::optional<library::ImportRefusal> sizeRefusal(const MediaAsset& asset)
{
    const std::filesystem::path* path = asset.filePath();
    // Only shader files with a path are size-checked. Videos, images and network sources never get
    // a refusal here.
    if (asset.kind() != rendering::MediaKind::shader || !path)
        return std::nullopt;
    auto refusal = shaders::shaderFileSizeRefusal(*path);
    if (!refusal)
        return std::nullopt;
    return library::ImportRefusal{*path, std::move(*refusal)};
}

}  // namespace

// The save comes first. Then every layer is reconciled, since any of them may name the changed
// slot. Playback follows, so a newly loaded video gets its rate and loop flag, and one snapshot
// request ends the change.
void AppState::finishLibraryChange()
{
    if (m_shutDown)
        return;
    saveLibrary();
    for (const LayerID layer : kLayerIDs)
        reconcileLayerSource(layer);
    applyPlaybackRates();
    requestRenderSnapshot();
}

std::optional<library::ImportRefusal> AppState::assignAsset(int slot, const std::filesystem::path& file)
{
    if (m_shutDown)
        return std::nullopt;
    // The kind is worked out only for the log line; fromFile below decides whether the file is
    // accepted.
    const auto kind = rendering::mediaKindForFile(file);
    dropLog()->info("KelDrop: assignAsset slot={} url={} kind={}", slot, file.string(),
                    kind ? rendering::rawString(*kind) : std::string_view("nil"));
    if (!isLibrarySlot(slot)) {
        dropLog()->info("KelDrop: assignAsset REJECTED slot={}", slot);
        return std::nullopt;
    }
    auto asset = MediaAsset::fromFile(file);
    // An unsupported file, like a bad slot or an unstorable path, is only logged and returns none,
    // the same as a success. Only a size refusal reaches the caller.
    if (!asset) {
        dropLog()->info("KelDrop: assignAsset REJECTED slot={}", slot);
        return std::nullopt;
    }
    if (auto refusal = sizeRefusal(*asset)) {
        dropLog()->info("KelDrop: assignAsset REJECTED slot={} reason={}", slot, refusal->message);
        return refusal;
    }
    auto imported = storableImport(*this, std::move(*asset));
    if (!imported) {
        dropLog()->info("KelDrop: assignAsset REJECTED slot={} reason={}", slot, kPathNotUtf8);
        return std::nullopt;
    }
    // The slot takes the imported asset with no thumbnail. The thumbnail task receives that same
    // imported asset, so its callback's comparison with the slot matches the managed copy rather
    // than the dropped file.
    m_libraryStore.setAsset(*imported, std::nullopt, slot);
    fileThumbnailTask(std::move(*imported), slot);
    finishLibraryChange();
    return std::nullopt;
}

MediaAsset AppState::importCopy(MediaAsset asset)
{
    const std::filesystem::path* path = asset.filePath();
    if (asset.kind() != rendering::MediaKind::shader || !path || !m_shaderFiles
        || m_shaderFiles->isManagedShaderFile(*path))
        return asset;
    auto copy = m_shaderFiles->importShaderFile(*path);
    if (!copy) {
        dropLog()->info("KelDrop: importCopy FAILED {}: {}", path->string(), copy.error().message);
        return asset;
    }
    dropLog()->info("KelDrop: importCopy {} -> {}", path->string(), copy->string());
    return MediaAsset::shader(std::move(copy).value());
}

std::vector<library::ImportRefusal> AppState::importPlacements(
    const std::vector<library::LibraryImportPlanner::Placement>& placements)
{
    std::vector<library::ImportRefusal> refusals;
    if (m_shutDown)
        return refusals;
    // Refusals are collected per file, while bad slots, unsupported files and unstorable paths are
    // skipped silently. finishLibraryChange runs once after the loop, and only if at least one
    // placement was stored, so an all-refused batch saves nothing.
    bool imported = false;
    for (const auto& placement : placements) {
        if (!isLibrarySlot(placement.slot))
            continue;
        auto asset = MediaAsset::fromFile(placement.url);
        if (!asset)
            continue;
        if (auto refusal = sizeRefusal(*asset)) {
            dropLog()->info("KelDrop: importPlacements REJECTED slot={} url={} reason={}", placement.slot,
                            placement.url.string(), refusal->message);
            refusals.push_back(std::move(*refusal));
            continue;
        }
        auto copy = storableImport(*this, std::move(*asset));
        if (!copy) {
            dropLog()->info("KelDrop: importPlacements REJECTED slot={} url={} reason={}", placement.slot,
                            placement.url.string(), kPathNotUtf8);
            continue;
        }
        m_libraryStore.setAsset(*copy, std::nullopt, placement.slot);
        fileThumbnailTask(std::move(*copy), placement.slot);
        imported = true;
    }
    if (imported)
        finishLibraryChange();
    return refusals;
}

void AppState::saveLibrary()
{
    // Without persistence there is no saver, and this does nothing; otherwise the saver folds
    // requests within its save interval.
    if (!m_shutDown && m_librarySaver)
        m_librarySaver->requestSave();
}

bool AppState::restoreBuiltInSlide(int slot)
{
    if (m_shutDown)
        return false;
    const auto url = builtInSlideURL(slot);
    if (!url)
        return false;
    auto asset = MediaAsset::fromFile(*url);
    if (!asset)
        return false;
    // Unlike clearSlot, this neither saves nor reconciles; the caller does that.
    m_libraryStore.setAsset(*asset, std::nullopt, slot);
    fileThumbnailTask(std::move(*asset), slot);
    return true;
}

void AppState::clearLibrary()
{
    if (m_shutDown)
        return;
    // Slots run from 1 through kLibrarySlotCount inclusive. The built-in slides are not put back
    // here.
    for (int slot = 1; slot <= library::kLibrarySlotCount; ++slot)
        m_libraryStore.setAsset(std::nullopt, std::nullopt, slot);
    finishLibraryChange();
}

void AppState::clearSlot(int slot)
{
    if (m_shutDown || !isLibrarySlot(slot))
        return;
    // A slot that has a built-in slide gets it back instead of becoming empty. A slot whose slide
    // file is missing or unreadable is emptied.
    if (!restoreBuiltInSlide(slot))
        m_libraryStore.setAsset(std::nullopt, std::nullopt, slot);
    finishLibraryChange();
}

void AppState::swapSlots(int source, int target)
{
    // Swapping a slot with itself returns early, so no save or snapshot follows.
    if (m_shutDown || !isLibrarySlot(source) || !isLibrarySlot(target) || source == target)
        return;
    m_libraryStore.swapSlots(source, target);
    finishLibraryChange();
}

void AppState::fileThumbnailTask(MediaAsset asset, int slot)
{
    if (m_shutDown || !m_thumbnails)
        return;
    m_thumbnails->makeFileThumbnail(
        asset, [weak = weak_from_this(), asset, slot](library::FileThumbnailResult result) {
            const auto self = weak.lock();
            if (!self || self->m_shutDown || !isLibrarySlot(slot))
                return;
            // The slot was changed, cleared or swapped meanwhile.
            if (self->m_libraryStore.asset(slot) != asset)
                return;
            // When the result carries probe data, duration and frame rate are set as well, and
            // then a library save is requested.
            self->m_libraryStore.setThumbnail(std::move(result.thumbnail), slot);
            if (result.probe)
                self->m_libraryStore.setVideoInfo(slot, result.probe->duration, result.probe->frameRate);
            self->saveLibrary();
        });
}

void AppState::videoProbeTask(std::filesystem::path file, int slot)
{
    if (m_shutDown || !m_thumbnails)
        return;
    // The probe result is checked against a video asset rebuilt from the path. If the slot
    // meanwhile holds another file, or the same file as another kind, it receives nothing.
    auto video = MediaAsset::video(file);
    m_thumbnails->probeVideo(std::move(file), [weak = weak_from_this(), video = std::move(video),
                                               slot](std::optional<library::VideoProbe> probe) {
        const auto self = weak.lock();
        // A failed probe (none) changes nothing.
        if (!self || self->m_shutDown || !probe || !isLibrarySlot(slot))
            return;
        // Durations belong to their video; they are never saved.
        if (self->m_libraryStore.asset(slot) == video)
            self->m_libraryStore.setVideoInfo(slot, probe->duration, probe->frameRate);
    });
}

}  // namespace kel::control
