#pragma once

#include <chrono>
#include <filesystem>

namespace kel {

// A free name beside `file` for keeping a damaged copy of it:
// "<file>.corrupt-<UTC yyyyMMddTHHmmssZ>", with "-2", "-3", ... appended while
// that name is taken, so that two copies in the same second never overwrite
// each other.
std::filesystem::path corruptCopyPath(const std::filesystem::path& file, std::chrono::system_clock::time_point now);

}  // namespace kel
