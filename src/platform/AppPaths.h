#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace kel {

// Where the application keeps its files, following the XDG base-directory
// rules: data in $XDG_DATA_HOME/Kelvarin (default ~/.local/share/Kelvarin),
// configuration in $XDG_CONFIG_HOME/Kelvarin (default ~/.config/Kelvarin).
// An empty or relative XDG_* value is ignored; without HOME the home folder
// comes from the password database.
//
// A folder is made on first use (parents included, mode 0700). When it cannot
// be made, a private per-user fallback is taken, never a folder that other
// users can write: $XDG_RUNTIME_DIR/Kelvarin when the runtime folder is ours
// with mode 0700, else a folder made by mkdtemp in $TMPDIR (or /tmp) for this
// process; either holds "data" and "config". An existing fallback folder must
// be a real folder (no symlink), owned by the effective user and not writable
// by group or others. One warning names what could not be made and the
// fallback taken; when no fallback works the primary path is returned and the
// stores report their own failures.
//
// Copies share the folders already resolved. Thread-safe.
class AppPaths {
public:
    // Returns the value of an environment variable, or none when unset.
    using Lookup = std::function<std::optional<std::string>(const std::string& name)>;

    // The process environment. Every call returns a copy of one shared
    // instance, so the whole process agrees on its fallback folder.
    static AppPaths fromEnvironment();
    // A fixed environment, for tests.
    static AppPaths fromVariables(std::map<std::string, std::string> variables);

    explicit AppPaths(Lookup lookup);

    std::filesystem::path dataFolder() const;
    std::filesystem::path configFolder() const;
    // <folder of the executable>/../share/kelvarin, the same rule in the build
    // tree and in an installed prefix. Empty when the executable is unknown.
    std::filesystem::path resourceFolder() const;
    // <folder of the executable>/../lib/kelvarin: where the operator puts the
    // network video runtimes. Same rule as resourceFolder(); the environment
    // plays no part in it. Empty when the executable is unknown.
    std::filesystem::path privateLibraryFolder() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

}  // namespace kel
