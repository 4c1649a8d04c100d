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

}  // namespace

ControlStatePersistenceStore::ControlStatePersistenceStore(std::optional<std::filesystem::path> file)
    : m_file(file ? std::move(*file) : defaultFile(AppPaths::fromEnvironment()))
{
    if (auto made = makePrivateFolders(m_file.parent_path()); !made)
        kLog->error("Could not create control-state directory: {}", made.error().message);
    // A save cut short by a crash leaves its temporary file behind.
    removeInterruptedWrites(m_file);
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
    if (!read.value())
        return std::nullopt;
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
    if (m_unreadableAtLoad) {
        if (auto moved = moveUnreadableAside(m_file, std::chrono::system_clock::now(), *kLog, "control-state");
            !moved)
            return moved;
        m_unreadableAtLoad = false;
    }
    return writeFileAtomically(m_file, encodeControlState(snapshot));
}

void ControlStatePersistenceStore::clear()
{
    if (::unlink(m_file.c_str()) == 0 || errno == ENOENT)
        return;
    const int error = errno;
    kLog->error("Could not clear control state: {}\n{}", std::strerror(error), m_file.string());
}

}  // namespace kel::control
