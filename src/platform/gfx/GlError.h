#pragma once

#include <stdexcept>
#include <string>

namespace kel::gfx {

// A GL or EGL set-up failure whose message names what is missing, for the
// operator and the install instructions. Only context creation throws it; the
// per-frame path never does.
class GlError : public std::runtime_error {
public:
    explicit GlError(const std::string& message)
        : std::runtime_error(message)
    {
    }
};

}  // namespace kel::gfx
