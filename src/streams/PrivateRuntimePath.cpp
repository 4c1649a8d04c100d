/*
 * Joins a runtime file name onto the private library folder, giving an empty string when the
 * folder is empty; the one-argument form takes the folder from the environment.
 */
#include "streams/PrivateRuntimePath.h"

#include "platform/AppPaths.h"

namespace kel::streams {

std::string privateRuntimePath(const std::filesystem::path& privateLibraryFolder, std::string_view file)
{
    return privateLibraryFolder.empty() ? std::string() : (privateLibraryFolder / file).string();
}

std::string privateRuntimePath(std::string_view file)
{
    return privateRuntimePath(AppPaths::fromEnvironment().privateLibraryFolder(), file);
}

}  // namespace kel::streams
