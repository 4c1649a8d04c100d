#pragma once

#include "remote/model/DMXPersonality.h"
#include "remote/model/SACNMode.h"

#include <cstdint>

namespace kel::remote {

// Everything the sACN input needs, built from the sACN preferences. The
// default is disabled, single universe 1, address 1, 8-bit standard, no
// smoothing. Equal when all six fields are: repeated equal configurations
// are skipped by those who apply them.
struct SACNInputConfiguration {
    bool isEnabled = false;
    SACNMode mode = SACNMode::singleUniverse;
    uint16_t startUniverse = 1;
    int startAddress = 1;  // 1-based DMX slot; single universe only
    DMXPersonality personality = DMXPersonality::standard8bit;
    bool smoothing = false;  // median of three for 16-bit channels

    bool operator==(const SACNInputConfiguration&) const = default;
};

}  // namespace kel::remote
