#pragma once

#include <array>
#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace kel::update {

// A release number: one to four dot-separated decimal numbers of at most 9
// digits each. Missing trailing parts count as 0, so "1.4", "1.4.0" and
// "1.4.0.0" are equal, and parts compare as numbers ("1.10" > "1.9").
class SoftwareVersion {
public:
    // None for anything else (empty parts, signs, blanks, a fifth part).
    static std::optional<SoftwareVersion> parse(std::string_view text);

    // The text it was read from, as shown to the user.
    const std::string& text() const { return m_text; }

    friend bool operator==(const SoftwareVersion& a, const SoftwareVersion& b) { return a.m_parts == b.m_parts; }
    friend std::strong_ordering operator<=>(const SoftwareVersion& a, const SoftwareVersion& b)
    {
        return a.m_parts <=> b.m_parts;
    }

private:
    std::array<unsigned, 4> m_parts{};
    std::string m_text;
};

}  // namespace kel::update
