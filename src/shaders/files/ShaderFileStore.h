#pragma once

#include "platform/Result.h"

#include <filesystem>
#include <string_view>

namespace kel {
class AppPaths;
}

namespace kel::shaders {

// The managed folder "Shaders" that shader files are copied into, so a slot's
// shader stays when the user's own file moves, and the shader editor only
// ever writes there. New files are named by a random upper-case UUID and an
// extension. The folder holds no other state. Keeps no state of its own
// either; called on the main thread.
class ShaderFileStore {
public:
    explicit ShaderFileStore(std::filesystem::path folder);

    // <data folder>/Shaders.
    static std::filesystem::path defaultFolder(const AppPaths& paths);

    const std::filesystem::path& folder() const { return m_folder; }

    // Makes the folder (and its parents, mode 0700) when missing and returns
    // <folder>/<UUID>.<extension>, a file that does not exist yet. The error
    // names the path that could not be made and why.
    Result<std::filesystem::path> makeShaderFileURL(std::string_view extension) const;

    // Copies a shader file into the folder and returns the copy. The copy
    // keeps the source's extension, "frag" when it has none ("wave.fs" →
    // .fs, "a.tar.frag" → .frag, "notes" → .frag). Only a regular file of at
    // most kMaxShaderTextBytes is copied (a FIFO would block; a larger file
    // is not read), the source is never changed, and a failed copy leaves
    // nothing behind.
    Result<std::filesystem::path> importShaderFile(const std::filesystem::path& source) const;

    // Whether `path` lies inside the folder, at any depth; the folder itself
    // and relative paths do not. Purely lexical: "." and ".." are resolved as
    // text, no file is touched and symlinks are not followed.
    bool isManagedShaderFile(const std::filesystem::path& path) const;

private:
    std::filesystem::path m_folder;
};

}  // namespace kel::shaders
