/*
 * Copies shader files into one managed folder under fresh UUID names and tells whether a path lies
 * inside that folder. importShaderFile reads the source up to the size limit, picks an extension,
 * asks makeShaderFileURL for a new path (which creates the folder first), then writes the bytes
 * atomically there. isManagedShaderFile compares normalised path texts only.
 */
#include "shaders/files/ShaderFileStore.h"

#include "platform/AppPaths.h"
#include "platform/AtomicFile.h"
#include "platform/Folders.h"
#include "platform/ReadWholeFile.h"
#include "platform/Uuid.h"
#include "shaders/text/ShaderFileText.h"

#include <cerrno>
#include <cstring>

namespace kel::shaders {
namespace {

// The normal form without a trailing separator ("/a/b/" and "/a/b" compare equal).
std::string normalText(const std::filesystem::path& path)
{
    std::string text = path.lexically_normal().string();
    // lexically_normal keeps a trailing separator ("/a/b/" stays "/a/b/"), so it is trimmed here;
    // the size check keeps a lone "/" from becoming empty.
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

}  // namespace

ShaderFileStore::ShaderFileStore(std::filesystem::path folder)
    : m_folder(std::move(folder))
{
}

std::filesystem::path ShaderFileStore::defaultFolder(const AppPaths& paths)
{
    return paths.dataFolder() / "Shaders";
}

Result<std::filesystem::path> ShaderFileStore::makeShaderFileURL(std::string_view extension) const
{
    if (auto made = makePrivateFolders(m_folder); !made)
        return made.error();
    return m_folder / (makeUuidText() + "." + std::string(extension));
}

Result<std::filesystem::path> ShaderFileStore::importShaderFile(const std::filesystem::path& source) const
{
    auto read = readRegularFileUpTo(source, kMaxShaderTextBytes);
    if (!read)
        return read.error();
    if (read->tooLarge)
        return Error{source.string() + ": " + shaderTooLargeMessage(*read->tooLarge)};
    // A read with neither bytes nor a size overflow is reported with ENOENT's message after the
    // source path.
    if (!read->bytes)
        return Error{source.string() + ": " + std::strerror(ENOENT)};

    std::string extension = source.extension().string();
    // Drops the leading dot: "wave.fs" gives ".fs", then "fs".
    if (!extension.empty())
        extension.erase(0, 1);
    if (extension.empty())
        extension = "frag";

    auto destination = makeShaderFileURL(extension);
    if (!destination)
        return destination;
    if (auto written = writeFileAtomically(destination.value(), *read->bytes); !written)
        return written.error();
    return destination;
}

bool ShaderFileStore::isManagedShaderFile(const std::filesystem::path& path) const
{
    if (path.is_relative())
        return false;
    const std::string file = normalText(path);
    const std::string folder = normalText(m_folder) + "/";
    // The path must be strictly longer than "<folder>/" and start with it. For folder
    // "/s/Shaders", "/s/Shaders/x.frag" matches, but "/s/Shaders" itself and "/s/ShadersOld/x" do
    // not.
    return file.size() > folder.size() && file.compare(0, folder.size(), folder) == 0;
}

}  // namespace kel::shaders
