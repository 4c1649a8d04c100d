/*
 * Works out and creates, once per kind, the folders where the application keeps data and
 * configuration, and locates two folders beside the running executable. Every AppPaths copy shares
 * one State through a shared pointer, and State reads variables only through its Lookup function,
 * so tests can supply their own environment. resolve is the single route for both kinds. Under the
 * mutex it returns the cached answer, or else tries the primary XDG folder, then the runtime
 * fallback, then one mkdtemp folder that both kinds share, and caches whatever it settles on.
 */
#include "platform/AppPaths.h"

#include "platform/Folders.h"
#include "platform/Log.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace kel {
namespace {

const auto kLog = logger("AppPaths");
constexpr const char* kAppFolder = "Kelvarin";

enum class Kind { data, config };

// Only a non-empty value starting with '/' counts, so HOME="" or XDG_DATA_HOME="relative/dir" fall
// through to the next rule as if unset.
std::optional<std::filesystem::path> absoluteVariable(const AppPaths::Lookup& lookup, const std::string& name)
{
    auto value = lookup(name);
    if (!value || value->empty() || (*value)[0] != '/')
        return std::nullopt;
    return std::filesystem::path(*value);
}

std::filesystem::path passwordHome()
{
    // sysconf may answer -1 when it sets no limit, hence the 16384-byte default; each ERANGE
    // doubles the buffer, e.g. 16384 to 32768, and retries.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE)
        buffer.resize(buffer.size() * 2);
    if (found && found->pw_dir && found->pw_dir[0] == '/')
        return found->pw_dir;
    return "/";
}

// An existing folder we may keep private files in: a real folder, ours, not
// writable by group or others.
bool isSafeExistingFolder(const std::filesystem::path& folder)
{
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Makes `folder` (its parent must exist) with mode 0700, or accepts it when it
// already exists and is safe.
bool makeOrCheckPrivateFolder(const std::filesystem::path& folder)
{
    if (::mkdir(folder.c_str(), 0700) == 0) {
        ::chmod(folder.c_str(), 0700);
        return true;
    }
    // Any error other than EEXIST, such as a missing parent, is a failure; an existing entry is
    // accepted only when isSafeExistingFolder passes.
    return errno == EEXIST && isSafeExistingFolder(folder);
}

}  // namespace

struct AppPaths::State {
    Lookup lookup;
    std::mutex mutex;
    std::optional<std::filesystem::path> data;
    std::optional<std::filesystem::path> config;
    std::optional<std::filesystem::path> temporaryFallback;  // made once, shared by data and config

    std::filesystem::path home()
    {
        if (auto home = absoluteVariable(lookup, "HOME"))
            return *home;
        return passwordHome();
    }

    std::filesystem::path primary(Kind kind)
    {
        if (kind == Kind::data) {
            if (auto base = absoluteVariable(lookup, "XDG_DATA_HOME"))
                return *base / kAppFolder;
            return home() / ".local" / "share" / kAppFolder;
        }
        if (auto base = absoluteVariable(lookup, "XDG_CONFIG_HOME"))
            return *base / kAppFolder;
        return home() / ".config" / kAppFolder;
    }

    std::optional<std::filesystem::path> runtimeFallback()
    {
        auto runtime = absoluteVariable(lookup, "XDG_RUNTIME_DIR");
        if (!runtime)
            return std::nullopt;
        // The runtime folder itself must be a real folder owned by the effective user with exactly
        // mode 0700; 0750 or 0711 both reject it.
        struct stat info {};
        if (::lstat(runtime->c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
            (info.st_mode & 0777) != 0700)
            return std::nullopt;
        const auto folder = *runtime / kAppFolder;
        if (!makeOrCheckPrivateFolder(folder))
            return std::nullopt;
        return folder;
    }

    std::optional<std::filesystem::path> temporaryFolderFallback()
    {
        // Cached so that the call for the other kind reuses the same folder rather than making a
        // second one.
        if (temporaryFallback)
            return temporaryFallback;
        const auto parent = absoluteVariable(lookup, "TMPDIR").value_or("/tmp");
        // mkdtemp rewrites the trailing six X characters in place, so the pattern is copied into a
        // writable, NUL-terminated buffer.
        std::string pattern = (parent / "Kelvarin-XXXXXX").string();
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (!::mkdtemp(name.data()))  // mode 0700, unguessable name
            return std::nullopt;
        temporaryFallback = std::filesystem::path(name.data());
        return temporaryFallback;
    }

    std::optional<std::filesystem::path> fallback(Kind kind)
    {
        const char* sub = kind == Kind::data ? "data" : "config";
        // Each fallback base gets its own "data" or "config" subfolder, also made or checked as
        // private; if the runtime base works but its subfolder does not, the temporary folder is
        // tried next.
        if (auto base = runtimeFallback(); base && makeOrCheckPrivateFolder(*base / sub))
            return *base / sub;
        if (auto base = temporaryFolderFallback(); base && makeOrCheckPrivateFolder(*base / sub))
            return *base / sub;
        return std::nullopt;
    }

    std::filesystem::path resolve(Kind kind)
    {
        std::lock_guard lock(mutex);
        auto& cached = kind == Kind::data ? data : config;
        if (cached)
            return *cached;
        const auto wanted = primary(kind);
        const auto made = makePrivateFolders(wanted);
        if (made) {
            cached = wanted;
        } else if (auto other = fallback(kind)) {
            kLog->warn("Could not make the {} folder ({}); using the private folder {}",
                       kind == Kind::data ? "data" : "configuration", made.error().message, other->string());
            cached = *other;
        } else {
            kLog->warn("Could not make the {} folder ({}) and no private fallback folder is usable",
                       kind == Kind::data ? "data" : "configuration", made.error().message);
            // The unusable primary path is still cached, so later calls return it without retrying
            // or warning again: at most one warning per kind.
            cached = wanted;
        }
        return *cached;
    }
};

AppPaths AppPaths::fromEnvironment()
{
    // A function-local static is built once, thread-safely, on the first call; the returned copies
    // share its State and so its cached folders.
    static const AppPaths shared([](const std::string& name) -> std::optional<std::string> {
        if (const char* value = std::getenv(name.c_str()))
            return std::string(value);
        return std::nullopt;
    });
    return shared;
}

AppPaths AppPaths::fromVariables(std::map<std::string, std::string> variables)
{
    return AppPaths([variables = std::move(variables)](const std::string& name) -> std::optional<std::string> {
        if (auto it = variables.find(name); it != variables.end())
            return it->second;
        return std::nullopt;
    });
}

AppPaths::AppPaths(Lookup lookup)
    : m_state(std::make_shared<State>())
{
    m_state->lookup = std::move(lookup);
}

std::filesystem::path AppPaths::dataFolder() const
{
    return m_state->resolve(Kind::data);
}

std::filesystem::path AppPaths::configFolder() const
{
    return m_state->resolve(Kind::config);
}

std::filesystem::path AppPaths::resourceFolder() const
{
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return {};
    // For an executable at /opt/app/bin/run, parent_path gives /opt/app/bin and lexically_normal
    // folds the "bin/.." pair, so the result sits under /opt/app/share; privateLibraryFolder folds
    // the same way under /opt/app/lib.
    return (executable.parent_path() / ".." / "share" / "kelvarin").lexically_normal();
}

std::filesystem::path AppPaths::privateLibraryFolder() const
{
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return {};
    return (executable.parent_path() / ".." / "lib" / "kelvarin").lexically_normal();
}

}  // namespace kel
