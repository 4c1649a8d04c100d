#pragma once

#include "support/FileText.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kel::test {

// The things a store can find at its file's path and not read: a folder, a
// FIFO (opening it for reading could wait for a writer) and, unless the tests
// run as root, who reads everything, a file without read permission. Links to
// such things are never moved aside: StoreLinks.h has them.
struct UnreadableEntry {
    std::string name;
    std::filesystem::file_type type;  // of the entry itself, a link not followed
    std::function<void(const std::filesystem::path&)> make;
};

inline std::vector<UnreadableEntry> unreadableEntries()
{
    namespace fs = std::filesystem;
    std::vector<UnreadableEntry> entries{
        {"folder", fs::file_type::directory,
         [](const fs::path& path) {
             fs::create_directory(path);
             writeFileText(path / "inside", "kept");
         }},
        {"fifo", fs::file_type::fifo, [](const fs::path& path) { ::mkfifo(path.c_str(), 0600); }},
    };
    if (::geteuid() != 0)
        entries.push_back({"no read permission", fs::file_type::regular, [](const fs::path& path) {
                               writeFileText(path, "secret");
                               fs::permissions(path, fs::perms::none);
                           }});
    return entries;
}

}  // namespace kel::test
