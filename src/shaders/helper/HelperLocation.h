#pragma once

#include <filesystem>
#include <string_view>

namespace kel::shaders {

// The helper program `name` in the folder of the running executable, where
// the helpers are installed and built.
std::filesystem::path helperBesideExecutable(std::string_view name);

}  // namespace kel::shaders
