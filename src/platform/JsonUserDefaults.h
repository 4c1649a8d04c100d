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
// the store starts empty. A file that cannot be read for any other reason is
// left untouched (logged): the store then keeps its values in memory for the
// run and never saves, so nothing overwrites what it could not read.
//
// Anything but a regular file at the path (a FIFO, a device) counts as a file
// that cannot be read.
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

    // Writes values whose save failed, now.
    void flush() { m_retried.flush(); }

    std::optional<DefaultsValue> object(const std::string& key) const override;

    const std::filesystem::path& file() const { return m_file; }
    // False when the file could not be read (or moved aside) at start.
    bool savesToFile() const { return m_savesToFile; }

protected:
    void storeValue(const std::string& key, DefaultsValue value) override;
    bool removeValue(const std::string& key) override;
    void save() override;

private:
    Result<void> write();

    struct Root;
    std::filesystem::path m_file;
    std::unique_ptr<Root> m_root;
    bool m_savesToFile = true;
    RetriedSave m_retried;
};

}  // namespace kel
