#pragma once

#include "platform/PixelBuffer.h"

#include <memory>
#include <string>

namespace kel::rendering {

// The output window's statistics box as an overlay picture: white text in
// the system's fixed-pitch font at 11 pixels, 8 pixels of padding, on a
// black rounded rectangle (radius 8) at alpha 148; transparent outside it.
// BGRA premultiplied, one pixel per drawable unit. GUI thread (fonts).
class StatisticsOverlayImage {
public:
    static std::shared_ptr<const PixelBuffer> render(const std::string& text);
};

}  // namespace kel::rendering
