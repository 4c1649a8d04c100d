#pragma once

#include <cstdint>
#include <string>

namespace kel::rendering {

// One display the canvas can be shown on full screen: its identifier (see
// displayIdentifier), its name and its pixel size. Plain value.
struct ExternalDisplayDescriptor {
    std::uint32_t id = 0;
    std::string name;
    std::int64_t pixelWidth = 0;
    std::int64_t pixelHeight = 0;

    bool operator==(const ExternalDisplayDescriptor&) const = default;

    // "Projector (1920x1080)": the text of each picker row and the sort key
    // of the display list. Plain decimals, whatever the locale.
    std::string displayLabel() const
    {
        return name + " (" + std::to_string(pixelWidth) + "x" + std::to_string(pixelHeight) + ")";
    }
};

}  // namespace kel::rendering
