/*
 * Builds each personality's rows and decodes DMX levels into values keyed by canonical address.
 * Each row holds a channel, a 1-based offset and a width. buildRows gives consecutive offsets, a
 * 16-bit row taking two slots. readRows turns offsets into slots and reads one byte, or two
 * combined high byte first. Single-universe decoding places the master block at the start address
 * and four layer blocks after it at fixed strides. In multi-universe mode each universe holds one
 * group from slot 1. sixteenBitAddressSet and universesToJoin give the adapter its smoothing set
 * and universe list.
 */
#include "remote/model/DMXLayout.h"

#include "control/model/LayerChannel.h"
#include "control/model/LayerID.h"
#include "control/model/MasterChannel.h"

#include <algorithm>

namespace kel::remote {
namespace {

// Universes outside 1...63999 are dropped by universesToJoin.
constexpr int64_t kFirstUniverse = 1;
constexpr int64_t kLastUniverse = 63999;
// Master plus four layers, one universe each in multi mode; also the bound on groups in
// decodeMultiUniverse.
constexpr int kMultiUniverseGroups = 5;

template <typename Channel, std::size_t N, typename Wide>
std::vector<ParameterLayout> buildRows(const std::array<Channel, N>& channels, Wide isWide)
{
    std::vector<ParameterLayout> rows;
    rows.reserve(N);
    // Widths narrow, wide, narrow give offsets 1, 2 and 4.
    int offset = 1;
    for (const Channel channel : channels) {
        const bool wide = isWide(channel);
        rows.push_back({control::rawValue(channel), offset, wide});
        offset += wide ? 2 : 1;
    }
    return rows;
}

bool isExtendedLayerWide(control::LayerChannel channel)
{
    using control::LayerChannel;
    switch (channel) {
    case LayerChannel::intensity:
    case LayerChannel::blur:
    case LayerChannel::scale:
    case LayerChannel::positionX:
    case LayerChannel::positionY:
    case LayerChannel::cropTop:
    case LayerChannel::cropBottom:
    case LayerChannel::cropLeft:
    case LayerChannel::cropRight:
    case LayerChannel::rotate:
        return true;
    default:
        return false;
    }
}

// Reads the rows of one group whose block starts at DMX slot `blockStart`
// (the slot of offset 1). Slot arithmetic is 64-bit so no start address or
// offset can wrap around into the levels.
void readRows(DecodedValues& out, int group, int64_t blockStart, std::span<const uint8_t> levels,
              std::span<const ParameterLayout> rows)
{
    const auto length = static_cast<int64_t>(levels.size());
    for (const ParameterLayout& row : rows) {
        const CanonicalControlAddress address{group, row.canonicalChannel};
        if (!isValidAddress(address))
            continue;
        // With blockStart 10 and offset 3, slot 12 is read from index 11.
        const int64_t slot = blockStart + row.groupRelativeOffset - 1;
        // Rows beyond the received levels are skipped, so a short packet yields only the rows it
        // covers.
        if (slot < 1 || slot > length)
            continue;
        const auto index = static_cast<std::size_t>(slot - 1);
        if (!row.is16Bit) {
            out[address] = levels[index];
            continue;
        }
        // Both bytes must be present: a 16-bit row at slot 512 of 512 levels is skipped.
        if (slot + 1 > length)
            continue;
        // High byte first: levels 0x12 and 0x34 give 4660.
        out[address] = static_cast<uint16_t>(levels[index] * 256 + levels[index + 1]);
    }
}

}  // namespace

PersonalityLayout standardLayout()
{
    const auto narrow = [](auto) { return false; };
    return {DMXPersonality::standard8bit, buildRows(control::kMasterChannels, narrow),
            buildRows(control::kLayerChannels, narrow)};
}

PersonalityLayout intensity16Layout()
{
    return {DMXPersonality::intensity16bit,
            buildRows(control::kMasterChannels,
                      [](control::MasterChannel c) { return c == control::MasterChannel::intensity; }),
            buildRows(control::kLayerChannels,
                      [](control::LayerChannel c) { return c == control::LayerChannel::intensity; })};
}

PersonalityLayout extended16Layout()
{
    return {DMXPersonality::extended16bit, buildRows(control::kMasterChannels, [](auto) { return true; }),
            buildRows(control::kLayerChannels, isExtendedLayerWide)};
}

PersonalityLayout layoutFor(DMXPersonality personality)
{
    switch (personality) {
    case DMXPersonality::standard8bit: return standardLayout();
    case DMXPersonality::intensity16bit: return intensity16Layout();
    case DMXPersonality::extended16bit: return extended16Layout();
    }
    // Reached only for a value outside the three enumerators.
    return standardLayout();
}

std::set<CanonicalControlAddress> sixteenBitAddressSet(DMXPersonality personality)
{
    const PersonalityLayout layout = layoutFor(personality);
    std::set<CanonicalControlAddress> result;
    const auto add = [&](int group, const std::vector<ParameterLayout>& rows) {
        for (const ParameterLayout& row : rows) {
            const CanonicalControlAddress address{group, row.canonicalChannel};
            if (row.is16Bit && isValidAddress(address))
                result.insert(address);
        }
    };
    add(0, layout.masterRows);
    // Every layer uses the same rows, so each 16-bit layer row appears once per layer.
    for (const auto layer : control::kLayerIDs)
        add(control::rawValue(layer), layout.layerRows);
    return result;
}

std::vector<uint16_t> universesToJoin(SACNMode mode, uint16_t startUniverse)
{
    const int count = mode == SACNMode::multiUniverse ? kMultiUniverseGroups : 1;
    std::vector<uint16_t> result;
    for (int k = 0; k < count; ++k) {
        // Summed in 64 bits so no start near 65535 wraps. Multi mode from 63998 yields 63998 and
        // 63999 only.
        const int64_t universe = int64_t{startUniverse} + k;
        if (universe >= kFirstUniverse && universe <= kLastUniverse)
            result.push_back(static_cast<uint16_t>(universe));
    }
    return result;
}

DecodedValues decodeSingleUniverse(uint16_t universe, std::span<const uint8_t> levels, uint16_t startUniverse,
                                   int startAddress, DMXPersonality personality,
                                   std::span<const ParameterLayout> masterRows,
                                   std::span<const ParameterLayout> layerRows)
{
    DecodedValues out;
    // Every other universe decodes to nothing.
    if (universe != startUniverse)
        return out;
    const int64_t start = startAddress;
    readRows(out, 0, start, levels, masterRows);
    // Standard with start address 1: master from slot 1, layer 1 from slot 31, 2 from 71, 3 from
    // 111, 4 from 151. With the extended stride, layer 1 starts at slot 41.
    const int64_t stride = personality == DMXPersonality::extended16bit ? 40 : 30;
    for (const auto layer : control::kLayerIDs) {
        const int group = control::rawValue(layer);
        // Layer g's block starts after base(g) = stride + 40 * (g - 1) slots.
        const int64_t base = stride + 40 * int64_t{group - 1};
        readRows(out, group, start + base, levels, layerRows);
    }
    return out;
}

DecodedValues decodeMultiUniverse(uint16_t universe, std::span<const uint8_t> levels, uint16_t startUniverse,
                                  std::span<const ParameterLayout> masterRows,
                                  std::span<const ParameterLayout> layerRows)
{
    DecodedValues out;
    if (universe < startUniverse)
        return out;
    // Start 10: universe 12 gives group 2, while universe 15 gives group 5 and returns empty.
    const int group = universe - startUniverse;
    if (group >= kMultiUniverseGroups)
        return out;
    // Each universe's block starts at slot 1; group 0 uses master rows, the others layer rows.
    readRows(out, group, 1, levels, group == 0 ? masterRows : layerRows);
    return out;
}

}  // namespace kel::remote
