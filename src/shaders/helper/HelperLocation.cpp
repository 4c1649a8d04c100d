/*
 * Finds a helper program next to the running executable through the /proc/self/exe link.
 */
#include "shaders/helper/HelperLocation.h"

#include <system_error>

namespace kel::shaders {

std::filesystem::path helperBesideExecutable(std::string_view name)
{
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    // If the link cannot be read, the result is just `name`, a relative path.
    return (error ? std::filesystem::path() : self.parent_path()) / name;
}

}  // namespace kel::shaders
