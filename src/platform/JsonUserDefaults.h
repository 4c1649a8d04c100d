#pragma once

#include "platform/RetriedSave.h"
#include "platform/UserDefaults.h"

#include <filesystem>
#include <memory>

namespace kel {

// The production UserDefaults: one JSON object in a file, written with
// two-space indentation and keys in the order they were first stored.
// Booleans are JSON true/false, integers JSON integers, reals numbers with a
// fraction, data {"$data": "<Base64>"}; keys it does not know are kept.
// Every write (or batch) saves the whole file at once, atomically.
//
// Opening: a missing file gives an empty store. A file that is not a JSON
// object is renamed to "<name>.corrupt-<UTC yyyyMMddTHHmmssZ>" (logged) and
// the store starts empty. A file that cannot be read (no permission, or
// anything but a regular file: a folder, FIFO or device) is logged, the store
// starts empty, and the first save renames it to "<name>.unreadable-<stamp>"
// (logged) before writing, so nothing overwrites what could not be read. A
// damaged file that cannot be renamed makes every save fail until it can.
// A file that is a symbolic link is saved through it (writeFileThroughLinks)
// and a damaged one is renamed in its target's folder: the link stays. A link
// that leads nowhere at start fails the saves until its target's folder is
// there; what the save then finds at the target is renamed aside first.
//
// A save that fails keeps the values dirty: they are written again after a
// back-off on `retryTimer` (when given), at the next write, and when the
// store is destroyed (RetriedSave).
//
// Logs as "UserDefaults". Main thread only, like every UserDefaults.
class JsonUserDefaults final : public UserDefaults {
public:
    explicit JsonUserDefaults(std::filesystem::path file, MainTimer* retryTimer = nullptr);
    ~JsonUserDefaults() override;

    // At quit (the destructor does it too): writes values whose save
    // failed, now, and logs what cannot be written (RetriedSave::flush).
    void flush() { m_retried.flush(); }

    std::optional<DefaultsValue> object(const std::string& key) const override;

    const std::filesystem::path& file() const { return m_file; }

protected:
    void storeValue(const std::string& key, DefaultsValue value) override;
    bool removeValue(const std::string& key) override;
    void save() override;

private:
    // What was at the path at start and still has to be moved aside.
    enum class Damage { none, unreadable, corrupt };

    Result<void> moveDamagedFileAside();
    Result<void> write();

    struct Root;
    std::filesystem::path m_file;
    std::unique_ptr<Root> m_root;
    Damage m_damaged = Damage::none;
    RetriedSave m_retried;
};

}  // namespace kel
