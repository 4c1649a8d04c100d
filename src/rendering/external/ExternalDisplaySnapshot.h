#pragma once

#include <cstdint>
#include <string>

namespace kel::rendering {

// One screen as listed, before built-in displays are left out.
struct ExternalDisplaySnapshot {
    std::uint32_t id = 0;
    std::string name;
    bool isBuiltIn = false;
    std::int64_t pixelWidth = 0;
    std::int64_t pixelHeight = 0;

    bool operator==(const ExternalDisplaySnapshot&) const = default;
};

}  // namespace kel::rendering
