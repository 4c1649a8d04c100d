#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kel::streams {

// The first place a runtime library is looked for: `file` in the private
// library folder beside the program. Empty when that folder is unknown, and
// the loaders skip an empty candidate; a bare file name would instead hand
// the choice to the dynamic loader's own search. Discovery and the senders
// both take their first candidate from here, so they load the same file.
std::string privateRuntimePath(const std::filesystem::path& privateLibraryFolder, std::string_view file);
// The same, in this program's own private library folder.
std::string privateRuntimePath(std::string_view file);

}  // namespace kel::streams
