/*
 * Maps sACN modes to and from their preference strings, parsing by comparing the text with each
 * mode's string in kSACNModes order.
 */
#include "remote/model/SACNMode.h"

namespace kel::remote {

std::string_view rawString(SACNMode mode)
{
    switch (mode) {
    case SACNMode::singleUniverse:
        return "singleUniverse";
    case SACNMode::multiUniverse:
        return "multiUniverse";
    }
    return {};
}

std::optional<SACNMode> sacnModeFromRawString(std::string_view text)
{
    // Text that matches no mode gives no value.
    for (SACNMode mode : kSACNModes) {
        if (rawString(mode) == text)
            return mode;
    }
    return std::nullopt;
}

}  // namespace kel::remote
