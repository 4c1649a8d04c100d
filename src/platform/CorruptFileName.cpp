#include "platform/CorruptFileName.h"

#include <ctime>
#include <string>

namespace kel {
namespace {

std::string utcStamp(std::chrono::system_clock::time_point now)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
    return text;
}

}  // namespace

std::filesystem::path corruptCopyPath(const std::filesystem::path& file, std::chrono::system_clock::time_point now)
{
    const std::string base = file.string() + ".corrupt-" + utcStamp(now);
    std::filesystem::path candidate = base;
    std::error_code error;
    for (int n = 2; std::filesystem::symlink_status(candidate, error).type() != std::filesystem::file_type::not_found;
         ++n)
        candidate = base + "-" + std::to_string(n);
    return candidate;
}

}  // namespace kel
