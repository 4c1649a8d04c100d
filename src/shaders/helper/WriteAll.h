#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

namespace kel::shaders {

// Writes every byte to `fd`, blocking as needed; false once the other end is
// gone. The helper's answers are whole messages or nothing.
inline bool writeAll(int fd, const std::vector<std::uint8_t>& bytes)
{
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t sent = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        written += static_cast<std::size_t>(sent);
    }
    return true;
}

}  // namespace kel::shaders
