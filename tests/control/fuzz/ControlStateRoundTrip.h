#pragma once

#include "control/ControlStateCodec.h"

#include <string>
#include <string_view>

namespace kel::control::test {

// What must hold for any text read as "control_state.json": decoding either
// fails with a message or gives a snapshot that saves and loads again
// unchanged, and saving it again gives the same text. Returns what broke, or "".
inline std::string checkControlStateRoundTrip(std::string_view text)
{
    const auto decoded = decodeControlState(text);
    if (!decoded)
        return decoded.error().message.empty() ? "a decoding error without a message" : "";
    const std::string saved = encodeControlState(decoded.value());
    const auto reloaded = decodeControlState(saved);
    if (!reloaded)
        return "the saved text does not load: " + reloaded.error().message;
    if (reloaded.value() != decoded.value())
        return "the saved snapshot loads differently";
    if (encodeControlState(reloaded.value()) != saved)
        return "saving the reloaded snapshot gives another text";
    return "";
}

}  // namespace kel::control::test
