#include "control/ControlStatePersistenceStore.h"

#include "control/ControlStateCodec.h"
#include "platform/AppPaths.h"
#include "platform/AtomicFile.h"
#include "platform/CorruptFileName.h"
#include "platform/Folders.h"
#include "platform/Log.h"
#include "platform/ReadWholeFile.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kel::control {
namespace {

const auto kLog = logger("ControlStatePersistence");

// Something that is neither a file nor a link, nor nothing: a folder, FIFO,
// device or socket, itself at `path`.
bool holdsNoFile(const std::filesystem::path& path)
{
    std::error_code error;
    const auto type = std::filesystem::symlink_status(path, error).type();
    return !error && type != std::filesystem::file_type::regular && type != std::filesystem::file_type::symlink
        && type != std::filesystem::file_type::not_found;
}

}  // namespace

ControlStatePersistenceStore::ControlStatePersistenceStore(std::optional<std::filesystem::path> file)
    : m_file(file ? std::move(*file) : defaultFile(AppPaths::fromEnvironment()))
{
    if (auto made = makePrivateFolders(m_file.parent_path()); !made)
        kLog->error("Could not create control-state directory: {}", made.error().message);
    // A save cut short by a crash leaves its temporary file behind, beside
    // the file the links lead to, where the saves write.
    const auto linked = followLinks(m_file);
    removeInterruptedWrites(linked ? linked.value() : m_file);
}

std::filesystem::path ControlStatePersistenceStore::defaultFile(const AppPaths& paths)
{
    return paths.dataFolder() / "control_state.json";
}

std::optional<PersistedControlSnapshot> ControlStatePersistenceStore::load()
{
    m_unreadableAtLoad = false;
    // Only a regular file: a FIFO here would hold start-up until a writer
    // came, and a device could be read forever.
    auto read = readRegularFile(m_file);
    if (!read) {
        kLog->error("Could not read control state: {}", read.error().message);
        m_unreadableAtLoad = true;
        return std::nullopt;
    }
    if (!read.value()) {
        m_unreadableAtLoad = leadsNowhereYet(m_file);
        return std::nullopt;
    }
    auto decoded = decodeControlState(*read.value());
    if (!decoded) {
        kLog->error("Control-state file is corrupt and was ignored (left in place): {}\n{}", decoded.error().message,
                    m_file.string());
        return std::nullopt;
    }
    return std::move(decoded.value());
}

Result<void> ControlStatePersistenceStore::save(const PersistedControlSnapshot& snapshot)
{
    const auto now = std::chrono::system_clock::now();
    // Until a save lands, whatever appears at the file is moved aside first.
    if (m_unreadableAtLoad) {
        if (auto moved = moveUnreadableAside(m_file, now, *kLog, "control-state"); !moved)
            return moved;
    }
    const std::string bytes = encodeControlState(snapshot);
    auto written = writeFileThroughLinks(m_file, bytes);
    // Nothing was loaded when retention was off at start, so a folder in the
    // file's place only shows now: it goes aside as it would have at load.
    if (!written && holdsNoFile(m_file)) {
        auto moved = moveAside(m_file, "unreadable", now);
        if (!moved)
            return Error{written.error().message + "; could not move it aside: " + moved.error().message};
        if (moved.value()) {
            kLog->warn("The control-state file was not a regular file; moved it aside to {}", moved.value()->string());
            written = writeFileThroughLinks(m_file, bytes);
        }
    }
    if (written)
        m_unreadableAtLoad = false;
    return written;
}

void ControlStatePersistenceStore::clear()
{
    // Through a link the file it leads to goes, and the link stays for the
    // next save.
    auto target = storeFileBehindLinks(m_file);
    if (!target) {
        kLog->error("Could not clear control state: {}\n{}", target.error().message, m_file.string());
        return;
    }
    if (!target.value())
        return;
    const std::filesystem::path& file = *target.value();
    if (::unlink(file.c_str()) == 0 || errno == ENOENT)
        return;
    const int error = errno;
    kLog->error("Could not clear control state: {}\n{}", std::strerror(error), file.string());
}

}  // namespace kel::control
