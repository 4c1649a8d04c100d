#pragma once

#include "control/ControlStatePersisting.h"

#include <filesystem>
#include <optional>

namespace kel {
class AppPaths;
}

namespace kel::control {

// Keeps the channel values in one JSON file, "control_state.json" in the data
// folder unless told otherwise. Holds no copy of the values and no lock; every
// operation runs synchronously on the caller's thread (the main thread).
//
// File: {"masterChannelValues": {"<channel>": value, …}, "layers":
// [{"layerID": n, "channelValues": {…}}, …]}, values 0–65535. Older files
// with only "masterIntensity" (0–255) read as master channel 1. A file that
// breaks these rules is logged as corrupt and left in place; the next save
// replaces it. A file that cannot be read (no permission, or anything but a
// regular file: a folder, FIFO or device) is logged and gives no values; the
// next save first renames it aside (moveUnreadableAside, logged at warn) and
// fails while it cannot. A save that fails on a folder in the file's place
// (never loaded, because retention was off at start) renames it aside the
// same way and writes again.
//
// A file that is a symbolic link is saved and cleared through it
// (writeFileThroughLinks): the link stays. A link that leads nowhere at load
// (its drive not mounted) fails the saves until its target's folder is there;
// what the save then finds at the target is moved aside first. Logs as
// "ControlStatePersistence".
class ControlStatePersistenceStore final : public ControlStatePersisting {
public:
    // Makes the file's folder (mode 0700); a failure is logged and the store
    // is made anyway. Removes what saves interrupted by a crash left beside
    // the file (the one its links lead to). Without a file,
    // defaultFile(AppPaths::fromEnvironment()).
    explicit ControlStatePersistenceStore(std::optional<std::filesystem::path> file = std::nullopt);

    static std::filesystem::path defaultFile(const AppPaths& paths);

    std::optional<PersistedControlSnapshot> load() override;
    // Does not log a failed write: the central state retries and logs it.
    Result<void> save(const PersistedControlSnapshot& snapshot) override;
    void clear() override;

    const std::filesystem::path& file() const { return m_file; }

private:
    std::filesystem::path m_file;
    bool m_unreadableAtLoad = false;
};

}  // namespace kel::control
