/*
 * Reads a version by folding digits into the current part and storing it at each dot and at the
 * end.
 */
#include "app/update/SoftwareVersion.h"

namespace kel::update {

std::optional<SoftwareVersion> SoftwareVersion::parse(std::string_view text)
{
    SoftwareVersion version;
    std::size_t part = 0;
    std::size_t digits = 0;
    unsigned value = 0;
    for (const char c : text) {
        if (c == '.') {
            // No digits rejects "1..2", ".1" and the empty text; part 3 rejects a fourth dot.
            if (digits == 0 || part == 3)
                return std::nullopt;
            version.m_parts[part++] = value;
            value = 0;
            digits = 0;
        } else if (c >= '0' && c <= '9') {
            // Nine digits keep the value at most 999999999.
            if (++digits > 9)
                return std::nullopt;
            value = value * 10 + static_cast<unsigned>(c - '0');
        } else {
            return std::nullopt;
        }
    }
    if (digits == 0)
        return std::nullopt;
    // "1.10" ends with parts {1, 10, 0, 0}.
    version.m_parts[part] = value;
    version.m_text = std::string(text);
    return version;
}

}  // namespace kel::update
