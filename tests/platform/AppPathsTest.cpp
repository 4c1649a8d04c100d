/*
 * Tests how AppPaths picks the data and config folders from a map of environment variables. It
 * first uses the XDG variables or the HOME defaults. When a base folder is blocked, it falls back
 * to a folder under XDG_RUNTIME_DIR, or to a per-process folder under TMPDIR when that runtime
 * folder is not private. When nothing else is usable, it returns the blocked primary path. Each
 * test builds its folders in a fresh TempDir and checks the chosen paths, their 0700 modes and the
 * warning logged under "AppPaths".
 */
#include "platform/AppPaths.h"
#include "platform/LogCapture.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using kel::AppPaths;

namespace {

// Uses lstat, so for a link the link's own mode is read and not its target's. The 07777 mask keeps
// the permission bits plus the setuid, setgid and sticky bits, and drops the file type.
unsigned modeOf(const fs::path& path)
{
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// A folder XDG_DATA_HOME and XDG_CONFIG_HOME cannot hold folders under: a
// plain file. (Permission bits would not stop a test running as root.)
fs::path blockedBase(const kel::test::TempDir& dir)
{
    const auto file = dir / "blocked";
    std::ofstream(file) << "a file, not a folder";
    return file;
}

// The chmod follows create_directory because the mode of a newly made folder is filtered by the
// umask, while chmod sets the exact bits the case needs.
fs::path makeRuntimeFolder(const kel::test::TempDir& dir, unsigned mode)
{
    const auto runtime = dir / "run";
    fs::create_directory(runtime);
    ::chmod(runtime.c_str(), mode);
    return runtime;
}

}  // namespace

TEST(AppPathsTest, FoldersFollowTheXdgRulesAndAreMadePrivate)
{
    kel::test::TempDir dir;
    const auto home = (dir / "home").string();
    struct Case {
        std::map<std::string, std::string> env;
        fs::path data, config;
    };
    const Case cases[] = {
        {{{"HOME", home}}, dir / "home/.local/share/Kelvarin", dir / "home/.config/Kelvarin"},
        {{{"HOME", home}, {"XDG_DATA_HOME", (dir / "xd").string()}, {"XDG_CONFIG_HOME", (dir / "xc").string()}},
         dir / "xd/Kelvarin",
         dir / "xc/Kelvarin"},
        // Empty or relative values are ignored.
        {{{"HOME", home}, {"XDG_DATA_HOME", ""}, {"XDG_CONFIG_HOME", "relative/config"}},
         dir / "home/.local/share/Kelvarin",
         dir / "home/.config/Kelvarin"},
    };
    // All cases share one TempDir, so the first and third cases resolve to the same folders under
    // home.
    for (const auto& c : cases) {
        const auto paths = AppPaths::fromVariables(c.env);
        EXPECT_EQ(paths.dataFolder(), c.data);
        EXPECT_EQ(paths.configFolder(), c.config);
        EXPECT_TRUE(fs::is_directory(c.data));
        EXPECT_TRUE(fs::is_directory(c.config));
    }
    // The intermediate .local folder must be 0700 as well, not only the final Kelvarin folder.
    EXPECT_EQ(modeOf(dir / "home/.local"), 0700u);
    EXPECT_EQ(modeOf(dir / "home/.local/share/Kelvarin"), 0700u);
    EXPECT_EQ(modeOf(dir / "xc/Kelvarin"), 0700u);
    // A relative XDG_CONFIG_HOME must create nothing relative to the working directory.
    EXPECT_FALSE(fs::exists("relative"));
}

TEST(AppPathsTest, BlockedFolderFallsBackToThePrivateRuntimeFolder)
{
    kel::test::TempDir dir;
    const auto runtime = makeRuntimeFolder(dir, 0700);
    kel::LogCapture log;
    // Only XDG_DATA_HOME is blocked, so data moves to the runtime folder while config still comes
    // from HOME.
    const auto paths = AppPaths::fromVariables({{"HOME", (dir / "home").string()},
                                                {"XDG_DATA_HOME", blockedBase(dir).string()},
                                                {"XDG_RUNTIME_DIR", runtime.string()}});
    EXPECT_EQ(paths.dataFolder(), runtime / "Kelvarin/data");
    // A second call returns the same path, and the single log line checked below shows the
    // fallback was resolved and logged only once.
    EXPECT_EQ(paths.dataFolder(), runtime / "Kelvarin/data");  // resolved once
    EXPECT_EQ(paths.configFolder(), dir / "home/.config/Kelvarin");
    EXPECT_EQ(modeOf(runtime / "Kelvarin"), 0700u);
    EXPECT_EQ(modeOf(runtime / "Kelvarin/data"), 0700u);

    const auto lines = log.linesOf("AppPaths");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, spdlog::level::warn);
    // The warning names both the blocked base and the fallback, so a user can see where the data
    // went.
    EXPECT_NE(lines[0].text.find((dir / "blocked").string()), std::string::npos) << lines[0].text;
    EXPECT_NE(lines[0].text.find((runtime / "Kelvarin/data").string()), std::string::npos) << lines[0].text;
}

// Each case makes XDG_RUNTIME_DIR unfit for private data. AppPaths must then create a fresh
// "Kelvarin-" folder under TMPDIR holding both data and config, each 0700.
TEST(AppPathsTest, UnsafeRuntimeFolderIsRefusedForAPerProcessTemporaryFolder)
{
    struct Case {
        const char* name;
        bool needsRoot;  // only root can give a folder away
        std::function<fs::path(const kel::test::TempDir&)> prepare;  // returns XDG_RUNTIME_DIR
    };
    const Case cases[] = {
        {"runtime folder readable by others", false,
         [](const kel::test::TempDir& dir) { return makeRuntimeFolder(dir, 0755); }},
        {"Kelvarin is a symlink", false,
         [](const kel::test::TempDir& dir) {
             const auto runtime = makeRuntimeFolder(dir, 0700);
             fs::create_directory(dir / "planted");
             ::chmod((dir / "planted").c_str(), 0700);
             fs::create_directory_symlink(dir / "planted", runtime / "Kelvarin");
             return runtime;
         }},
        {"Kelvarin is group-writable", false,
         [](const kel::test::TempDir& dir) {
             const auto runtime = makeRuntimeFolder(dir, 0700);
             fs::create_directory(runtime / "Kelvarin");
             ::chmod((runtime / "Kelvarin").c_str(), 0770);
             return runtime;
         }},
        {"Kelvarin belongs to someone else", true,
         [](const kel::test::TempDir& dir) {
             const auto runtime = makeRuntimeFolder(dir, 0700);
             fs::create_directory(runtime / "Kelvarin");
             ::chmod((runtime / "Kelvarin").c_str(), 0700);
             EXPECT_EQ(::chown((runtime / "Kelvarin").c_str(), 65534, 65534), 0);
             return runtime;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A case that needs root is skipped, not failed, for an ordinary user.
        if (c.needsRoot && ::geteuid() != 0)
            continue;
        kel::test::TempDir dir;
        const auto runtime = c.prepare(dir);
        fs::create_directory(dir / "tmp");
        // Both bases are blocked, so data and config each need the fallback; this is what lets the
        // test check they share one per-process parent.
        const auto paths = AppPaths::fromVariables({{"HOME", (dir / "home").string()},
                                                    {"XDG_DATA_HOME", blockedBase(dir).string()},
                                                    {"XDG_CONFIG_HOME", (dir / "blocked").string()},
                                                    {"XDG_RUNTIME_DIR", runtime.string()},
                                                    {"TMPDIR", (dir / "tmp").string()}});
        const auto data = paths.dataFolder();
        const auto config = paths.configFolder();
        EXPECT_EQ(data.parent_path(), config.parent_path());  // one folder per process
        EXPECT_EQ(data.parent_path().parent_path(), dir / "tmp");
        EXPECT_EQ(data.parent_path().filename().string().rfind("Kelvarin-", 0), 0u) << data;
        EXPECT_EQ(data.filename(), "data");
        EXPECT_EQ(config.filename(), "config");
        EXPECT_EQ(modeOf(data.parent_path()), 0700u);
        EXPECT_EQ(modeOf(data), 0700u);
        // Covers the symlink case: the planted folder must stay empty, so nothing was written
        // through the link.
        EXPECT_TRUE(!fs::exists(dir / "planted") || fs::is_empty(dir / "planted"));  // nothing written through the link
    }
}

TEST(AppPathsTest, WithoutAnyUsableFallbackThePrimaryPathIsReturned)
{
    kel::test::TempDir dir;
    kel::LogCapture log;
    // HOME is unset, TMPDIR is a file and XDG_RUNTIME_DIR is relative, so no fallback is usable.
    // The blocked primary path comes back anyway, with one log line saying so.
    const auto paths = AppPaths::fromVariables({{"XDG_DATA_HOME", blockedBase(dir).string()},
                                                {"TMPDIR", (dir / "blocked").string()},
                                                {"XDG_RUNTIME_DIR", "relative"}});
    EXPECT_EQ(paths.dataFolder(), dir / "blocked/Kelvarin");
    ASSERT_EQ(log.linesOf("AppPaths").size(), 1u);
    EXPECT_NE(log.linesOf("AppPaths")[0].text.find("no private fallback"), std::string::npos);
}
