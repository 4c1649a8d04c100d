/*
 * Loads and saves the library file and protects a damaged file between those two calls. load()
 * reads the file, records in two flags whether what it found was unreadable or corrupt, and
 * returns a status. The next save() acts on those flags: it moves an unreadable file aside or
 * copies a corrupt one before writing over it. A flag is cleared only after its step succeeds (for
 * the unreadable case, after the write itself), so saves keep failing until then.
 */
#include "library/persistence/LibraryPersistenceStore.h"

#include "library/persistence/LibraryFileCodec.h"
#include "platform/AppPaths.h"
#include "platform/AtomicFile.h"
#include "platform/CorruptFileName.h"
#include "platform/Folders.h"
#include "platform/Log.h"
#include "platform/ReadWholeFile.h"

namespace kel::library {
namespace {

const auto kLog = logger("LibraryPersistence");

}  // namespace

LibraryPersistenceStore::LibraryPersistenceStore(std::optional<std::filesystem::path> file, Clock clock)
    : m_file(file ? std::move(*file) : defaultFile(AppPaths::fromEnvironment()))
    , m_clock(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); }))
{
    if (auto made = makePrivateFolders(m_file.parent_path()); !made)
        kLog->error("Could not create library directory: {}", made.error().message);
}

std::filesystem::path LibraryPersistenceStore::defaultFile(const AppPaths& paths)
{
    return paths.dataFolder() / "library_slots.json";
}

LibraryLoadResult LibraryPersistenceStore::load()
{
    // Both flags are reset so each load judges the file afresh; nothing from an earlier load
    // carries over.
    m_copyBeforeSave = false;
    m_unreadableAtLoad = false;
    auto read = readRegularFile(m_file);
    if (!read) {
        kLog->error("Could not read library: {}", read.error().message);
        m_unreadableAtLoad = true;
        return {LibraryFileStatus::unreadable, {}};
    }
    if (!read.value()) {
        // A missing file is normally a first run. When the path is a link that leads nowhere yet,
        // whatever later appears at its target is treated as unreadable and is moved aside before
        // the first save.
        m_unreadableAtLoad = leadsNowhereYet(m_file);
        return {LibraryFileStatus::missing, {}};
    }
    auto decoded = decodeLibraryFile(*read.value());
    if (!decoded) {
        kLog->error("Library file is corrupt and was ignored (left in place): {}\n{}", decoded.error().message,
                    m_file.string());
        // The file is left untouched here; the flag only asks the next save to copy it first.
        m_copyBeforeSave = true;
        return {LibraryFileStatus::corrupt, {}};
    }
    return {LibraryFileStatus::ok, std::move(decoded.value())};
}

Result<void> LibraryPersistenceStore::save(const std::vector<PersistedSlotRecord>& records)
{
    // Until a save lands, whatever appears at the file is moved aside first.
    if (m_unreadableAtLoad) {
        if (auto moved = moveUnreadableAside(m_file, m_clock(), *kLog, "library"); !moved)
            return moved;
    }
    if (m_copyBeforeSave) {
        if (auto kept = keepCorruptCopy(); !kept)
            return kept;
    }
    auto written = writeFileThroughLinks(m_file, encodeLibraryFile(records));
    // Only a landed write clears the flag; after a failed write, the next save tries the move
    // aside again.
    if (written)
        m_unreadableAtLoad = false;
    return written;
}

// Copies the damaged file aside byte for byte; until that works, nothing
// replaces it. Nothing to copy when the file has gone meanwhile.
Result<void> LibraryPersistenceStore::keepCorruptCopy()
{
    auto read = readRegularFile(m_file);
    // A successful read that finds nothing means the corrupt file was removed after load, so there
    // is nothing to keep.
    if (read && !read.value()) {
        m_copyBeforeSave = false;
        return {};
    }
    // A failed read becomes the error returned below, so the save fails and the file is not
    // replaced.
    Result<void> kept = read ? Result<void>() : Result<void>(read.error());
    std::filesystem::path copy;
    if (kept) {
        // Beside the file itself, the one a link leads to.
        const auto linked = followLinks(m_file);
        copy = corruptCopyPath(linked ? linked.value() : m_file, m_clock());
        kept = writeCopyAtomically(copy, *read.value(), m_file);
    }
    if (!kept)
        return Error{"could not keep a copy of the corrupt library file first: " + kept.error().message};
    kLog->warn("Library file was corrupt; a copy was kept at {} before saving", copy.string());
    m_copyBeforeSave = false;
    return {};
}

}  // namespace kel::library
