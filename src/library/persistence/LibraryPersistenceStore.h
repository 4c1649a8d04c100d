#pragma once

#include "library/persistence/LibraryPersisting.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

namespace kel {
class AppPaths;
}

namespace kel::library {

// Keeps the library in one JSON file, "library_slots.json" in the data folder
// unless told otherwise (format: LibraryFileCodec). Main thread only; every
// operation runs synchronously. Logs as "LibraryPersistence".
//
// A damaged file is never destroyed. After a corrupt load the first save
// copies the file aside (corruptCopyPath) before replacing it; while that copy
// fails, every save fails with it. After an unreadable load (a folder, FIFO,
// device or a file without read permission in its place) the first save
// renames it aside, "<file>.unreadable-<stamp>" (moveUnreadableAside), which
// needs no read permission, and then saves normally; while it cannot be moved,
// every save fails with it.
//
// A file that is a symbolic link is saved through it (writeFileThroughLinks):
// the link stays. A link that leads nowhere at load (its drive not mounted)
// fails the saves until its target's folder is there; what the save then
// finds at the target was never read and is moved aside first, as above.
class LibraryPersistenceStore final : public LibraryPersisting {
public:
    // Names the copies of a corrupt file; the system clock unless a test fixes it.
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    // Makes the file's folder (mode 0700); a failure is logged and the store
    // is made anyway. Without a file, defaultFile(AppPaths::fromEnvironment()).
    explicit LibraryPersistenceStore(std::optional<std::filesystem::path> file = std::nullopt, Clock clock = {});

    static std::filesystem::path defaultFile(const AppPaths& paths);

    // Never changes, moves or deletes the file (save() does, see above).
    LibraryLoadResult load() override;
    // Does not log a failed write: the caller retries and logs (LibrarySaver).
    Result<void> save(const std::vector<PersistedSlotRecord>& records) override;

    const std::filesystem::path& file() const { return m_file; }

private:
    Result<void> keepCorruptCopy();

    std::filesystem::path m_file;
    Clock m_clock;
    bool m_copyBeforeSave = false;
    bool m_unreadableAtLoad = false;
};

}  // namespace kel::library
