#pragma once

#include "support/FileText.h"

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kel::test {

// The ways an operator may have made a store's file a symbolic link, and
// where a save must then land. The store's file sits in a folder of its own
// (".../data/<name>"); the links lead into a sibling folder, "drive".
struct StoreLink {
    std::string name;
    // Makes `file` such a link, the linked file holding `stored` where there
    // is one. Returns the file a save must replace; none where the save must
    // refuse (the link leads to a folder, FIFO or device).
    std::function<std::optional<std::filesystem::path>(const std::filesystem::path& file, const std::string& stored)>
        make;
};

// What the save must leave of a refused link's target, to compare after it.
inline std::string describeEntry(const std::filesystem::path& path)
{
    namespace fs = std::filesystem;
    const auto type = fs::symlink_status(path).type();
    if (type == fs::file_type::directory)
        return "folder holding " + readFileText(path / "inside");
    if (type == fs::file_type::fifo)
        return "fifo";
    if (type == fs::file_type::character)
        return "device";
    return "other";
}

inline std::vector<StoreLink> storeLinks()
{
    namespace fs = std::filesystem;
    // The linked file in the "drive" folder beside the store's folder.
    const auto onDrive = [](const fs::path& file) {
        const fs::path drive = file.parent_path().parent_path() / "drive";
        fs::create_directories(drive);
        return drive / file.filename();
    };
    return {
        {"absolute link to a file",
         [=](const fs::path& file, const std::string& stored) -> std::optional<fs::path> {
             const fs::path target = onDrive(file);
             writeFileText(target, stored);
             fs::create_symlink(target, file);
             return target;
         }},
        {"relative link to a file",
         [=](const fs::path& file, const std::string& stored) -> std::optional<fs::path> {
             const fs::path target = onDrive(file);
             writeFileText(target, stored);
             fs::create_symlink(fs::path("..") / "drive" / file.filename(), file);
             return target;
         }},
        {"chain of links, relative then absolute",
         [=](const fs::path& file, const std::string& stored) -> std::optional<fs::path> {
             const fs::path target = onDrive(file);
             writeFileText(target, stored);
             fs::create_symlink(target, file.parent_path() / "hop");
             fs::create_symlink("hop", file);
             return target;
         }},
        {"link to a file not made yet",
         [=](const fs::path& file, const std::string&) -> std::optional<fs::path> {
             const fs::path target = onDrive(file);
             fs::create_symlink(target, file);
             return target;
         }},
        {"link to a folder",
         [=](const fs::path& file, const std::string&) -> std::optional<fs::path> {
             const fs::path target = onDrive(file);
             fs::create_directory(target);
             writeFileText(target / "inside", "kept");
             fs::create_symlink(target, file);
             return std::nullopt;
         }},
        {"link to a FIFO",
         [=](const fs::path& file, const std::string&) -> std::optional<fs::path> {
             const fs::path target = onDrive(file);
             ::mkfifo(target.c_str(), 0600);
             fs::create_symlink(target, file);
             return std::nullopt;
         }},
        {"link to a device",
         [](const fs::path& file, const std::string&) -> std::optional<fs::path> {
             fs::create_symlink("/dev/null", file);
             return std::nullopt;
         }},
    };
}

}  // namespace kel::test
