#pragma once

#include "library/persistence/LibraryFileCodec.h"

#include <string>
#include <string_view>

namespace kel::library::test {

// What must hold for any text read as "library_slots.json": decoding either
// fails with a message or gives records that save and load again unchanged,
// and saving those again gives the same text. Returns what broke, or "".
inline std::string checkLibraryFileRoundTrip(std::string_view text)
{
    const auto decoded = decodeLibraryFile(text);
    if (!decoded)
        return decoded.error().message.empty() ? "a decoding error without a message" : "";
    const std::string saved = encodeLibraryFile(decoded.value());
    const auto reloaded = decodeLibraryFile(saved);
    if (!reloaded)
        return "the saved text does not load: " + reloaded.error().message;
    if (reloaded.value() != decoded.value())
        return "the saved records load differently";
    if (encodeLibraryFile(reloaded.value()) != saved)
        return "saving the reloaded records gives another text";
    return "";
}

}  // namespace kel::library::test
