#pragma once

#include "remote/model/CanonicalControlAddress.h"
#include "remote/model/DMXPersonality.h"
#include "remote/model/SACNMode.h"

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <vector>

namespace kel::remote {

// One row of a DMX layout: the channel it produces and its 1-based slot in
// its group's block. A 16-bit row takes two slots, coarse byte first.
struct ParameterLayout {
    int canonicalChannel = 0;
    int groupRelativeOffset = 0;
    bool is16Bit = false;

    bool operator==(const ParameterLayout&) const = default;
};

// The rows of one personality: 17 master rows in MasterChannel order and 20
// layer rows in LayerChannel order (the same for every layer).
struct PersonalityLayout {
    DMXPersonality personality = DMXPersonality::standard8bit;
    std::vector<ParameterLayout> masterRows;
    std::vector<ParameterLayout> layerRows;
};

// The decoded values of one universe, in (group, channel) order.
using DecodedValues = std::map<CanonicalControlAddress, uint16_t>;

// All of these are pure functions, callable from any thread.
PersonalityLayout standardLayout();
PersonalityLayout intensity16Layout();
PersonalityLayout extended16Layout();
PersonalityLayout layoutFor(DMXPersonality personality);

// The addresses of every 16-bit row, master and the four layers.
std::set<CanonicalControlAddress> sixteenBitAddressSet(DMXPersonality personality);

// The universes a configuration listens to, each within 1...63999.
std::vector<uint16_t> universesToJoin(SACNMode mode, uint16_t startUniverse);

// `levels[0]` is DMX slot 1. Rows that do not fit in `levels` yield nothing.
DecodedValues decodeSingleUniverse(uint16_t universe, std::span<const uint8_t> levels, uint16_t startUniverse,
                                   int startAddress, DMXPersonality personality,
                                   std::span<const ParameterLayout> masterRows,
                                   std::span<const ParameterLayout> layerRows);
DecodedValues decodeMultiUniverse(uint16_t universe, std::span<const uint8_t> levels, uint16_t startUniverse,
                                  std::span<const ParameterLayout> masterRows,
                                  std::span<const ParameterLayout> layerRows);

}  // namespace kel::remote
