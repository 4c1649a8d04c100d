/*
 * Converts DMX personalities to and from the raw strings kept in the preferences, parsing by
 * trying each listed personality's string in turn.
 */
#include "remote/model/DMXPersonality.h"

namespace kel::remote {

std::string_view rawString(DMXPersonality personality)
{
    switch (personality) {
    case DMXPersonality::standard8bit:
        return "8standard";
    case DMXPersonality::intensity16bit:
        return "16intensity";
    case DMXPersonality::extended16bit:
        return "16extended";
    }
    return {};
}

std::optional<DMXPersonality> dmxPersonalityFromRawString(std::string_view text)
{
    // A linear search over kDMXPersonalities, so text matching none of the three strings gives no
    // value.
    for (DMXPersonality personality : kDMXPersonalities) {
        if (rawString(personality) == text)
            return personality;
    }
    return std::nullopt;
}

}  // namespace kel::remote
