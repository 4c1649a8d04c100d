#pragma once

namespace kel::rendering {

// The eight keystone corner offsets of the outputs. An X value is a fraction
// of the drawable width (positive moves the corner right), a Y value a
// fraction of the drawable height (positive moves it up). All zero means no
// correction. Plain value.
struct MasterKeystoneOffsets {
    double topLeftX = 0;
    double topRightX = 0;
    double bottomLeftX = 0;
    double bottomRightX = 0;
    double topLeftY = 0;
    double topRightY = 0;
    double bottomLeftY = 0;
    double bottomRightY = 0;

    bool operator==(const MasterKeystoneOffsets&) const = default;
};

}  // namespace kel::rendering
