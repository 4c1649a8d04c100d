#pragma once

#include "platform/Result.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace kel {
class AppPaths;
}

namespace kel::library {

// Keeps data that another program dropped without a file (Qt hands it over
// as bytes) in the private folder "Imported", so the slot that shows it
// survives a reboot, unlike a copy in the shared temporary folder. Each drop
// gets its own UUID-named subfolder. Nothing deletes these files later. Keeps
// no state; called on the main thread.
class ImportedFileStore {
public:
    explicit ImportedFileStore(std::filesystem::path folder);

    // <data folder>/Imported.
    static std::filesystem::path defaultFolder(const AppPaths& paths);

    const std::filesystem::path& folder() const { return m_folder; }

    // Writes `bytes` atomically to <folder>/<UUID>/<base>[.<extension>]
    // (folders mode 0700) and returns that path. The names come from another
    // program, so only what follows their last "/" is used, without NUL and
    // control characters; a base of "", "." or ".." becomes "Dropped", and a
    // name above 255 bytes is cut at a UTF-8 character boundary.
    Result<std::filesystem::path> storeData(std::string_view bytes, std::string_view baseName,
                                            std::string_view extension) const;

    // The file name storeData uses for these names.
    static std::string safeFileName(std::string_view baseName, std::string_view extension);

private:
    std::filesystem::path m_folder;
};

}  // namespace kel::library
