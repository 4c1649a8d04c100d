// The library at start: the built-in slides, then the records of the last
// run, then one save so the file matches what was restored.

#include "control/AppState.h"

#include "library/LibrarySaver.h"
#include "library/persistence/LibraryPersisting.h"
#include "platform/Log.h"

#include <system_error>
#include <utility>

namespace kel::control {

using library::isLibrarySlot;
using rendering::MediaAsset;

namespace {

std::optional<library::Thumbnail> storedThumbnail(const library::PersistedSlotRecord& record)
{
    if (!record.thumbnailPNGData)
        return std::nullopt;
    return library::Thumbnail::fromPNG(*record.thumbnailPNGData);
}

const auto& libraryRestoreLog()
{
    static const auto log = kel::logger("AppState");
    return log;
}

}  // namespace

const std::map<int, std::string>& AppState::builtInSlides()
{
    static const std::map<int, std::string> slides{{254, "default_254"}, {255, "default_255"}};
    return slides;
}

std::optional<std::filesystem::path> AppState::builtInSlideURL(int slot) const
{
    const auto& slides = builtInSlides();
    const auto found = slides.find(slot);
    if (found == slides.end() || m_resourceFolder.empty())
        return std::nullopt;
    const std::string file = found->second + ".png";
    for (const auto& candidate : {m_resourceFolder / "Slides" / file, m_resourceFolder / file}) {
        std::error_code error;
        if (std::filesystem::is_regular_file(candidate, error))
            return candidate;
    }
    return std::nullopt;
}

void AppState::seedBuiltInSlides()
{
    for (const auto& [slot, name] : builtInSlides()) {
        const auto url = builtInSlideURL(slot);
        if (!url)
            continue;
        auto asset = MediaAsset::fromFile(*url);
        if (!asset)
            continue;
        m_libraryStore.setAsset(*asset, std::nullopt, slot);
        fileThumbnailTask(std::move(*asset), slot);
    }
}

void AppState::restoreLibrary()
{
    seedBuiltInSlides();
    // A damaged file is the persistence's business: it keeps a corrupt one
    // aside before the save below replaces it, and never writes over one it
    // could not read.
    const library::LibraryLoadResult loaded = m_persistence ? m_persistence->load() : library::LibraryLoadResult{};
    for (const auto& record : loaded.records) {
        if (!isLibrarySlot(record.index))
            continue;
        const int slot = static_cast<int>(record.index);
        if (record.kind == rendering::MediaKind::ndi) {
            if (!record.ndiSourceName || record.ndiSourceName->empty())
                continue;
            m_libraryStore.setAsset(MediaAsset::ndi(*record.ndiSourceName), storedThumbnail(record), slot);
            continue;
        }
        if (record.kind == rendering::MediaKind::omt) {
            if (!record.omtSourceAddress || record.omtSourceAddress->empty())
                continue;
            m_libraryStore.setAsset(MediaAsset::omt(*record.omtSourceAddress), storedThumbnail(record), slot);
            continue;
        }
        // We never write relative paths (one would depend on the working
        // folder), and a NUL cannot be part of a file name: such a record is
        // of no use at any later start either.
        const std::filesystem::path path(record.path);
        if (!path.is_absolute() || record.path.find('\0') != std::string::npos || !rendering::mediaKindForFile(path))
            continue;
        std::error_code error;
        if (!std::filesystem::exists(path, error)) {
            // Often media on a drive not mounted yet: the slot stays empty for
            // this run, and the record is written back as it was so that the
            // next start with the file there restores it.
            libraryRestoreLog()->warn("Library slot {}: the file is missing; the entry is kept for a later start: {}",
                                      slot, record.path);
            m_libraryStore.setAsset(std::nullopt, std::nullopt, slot);
            if (m_librarySaver)
                m_librarySaver->keepRecord(record);
            continue;
        }
        // The kind follows the extension, whatever the record says.
        auto asset = MediaAsset::fromFile(path);
        if (!asset)
            continue;
        auto thumbnail = storedThumbnail(record);
        const bool hasThumbnail = thumbnail.has_value();
        m_libraryStore.setAsset(*asset, std::move(thumbnail), slot);
        if (!hasThumbnail)
            fileThumbnailTask(std::move(*asset), slot);
        else if (asset->kind() == rendering::MediaKind::video)
            videoProbeTask(path, slot);
    }
    saveLibrary();
}

}  // namespace kel::control
