#pragma once

#include <filesystem>

namespace kel::test {

// A fresh private folder under the system temporary folder, removed with
// everything in it when the object goes.
class TempDir {
public:
    TempDir();
    // The same, under `parent` instead.
    explicit TempDir(const std::filesystem::path& parent);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::filesystem::path& relative) const { return m_path / relative; }

private:
    std::filesystem::path m_path;
};

}  // namespace kel::test
