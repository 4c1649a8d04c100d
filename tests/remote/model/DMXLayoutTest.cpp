/*
 * Tests the DMX layout tables and the decoders that turn sACN levels into values keyed by (group,
 * channel), where group 0 is the master and groups 1 to 4 are the layers. personalityCases
 * describes, as lists of Slot, where each personality expects every master and layer row.
 * levelsWith builds a universe in which only one row's slots are set, to 0x12 and 0x34, and
 * expectRowAt checks that the decoder gives that row's value and 0 everywhere else. The tests
 * cover multi-universe decoding, with one universe per group from the start universe, and
 * single-universe decoding, with the master block at the start address and each layer block 40
 * slots after the previous one. They also cover truncated data, which universes are joined, the
 * 16-bit address sets, the canonical target map and the input configuration defaults.
 */
#include "remote/model/DMXLayout.h"
#include "remote/model/RemoteControlTarget.h"
#include "remote/model/SACNInputConfiguration.h"

#include <gtest/gtest.h>

#include <string>

namespace kel::remote {
namespace {

using control::LayerChannel;
using control::LayerID;
using control::MasterChannel;

// A row as the layout tables print it: its coarse slot inside the block, and
// whether a fine slot follows.
struct Slot {
    // 1-based, counted from the first slot of the row's block.
    int coarse;
    bool wide;
};

// The expected rows of one personality: 17 master rows, 20 layer rows.
struct PersonalityCase {
    DMXPersonality personality;
    std::vector<Slot> master;
    std::vector<Slot> layer;
    int layerOneStart;  // single universe, start address 1: slot of l1's block
};

// For example, narrow(3, 3) gives the one-byte slots 3, 4 and 5.
std::vector<Slot> narrow(int first, int count)
{
    std::vector<Slot> slots;
    for (int i = 0; i < count; ++i)
        slots.push_back({first + i, false});
    return slots;
}

std::vector<Slot> concat(std::vector<Slot> a, const std::vector<Slot>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Each row takes two slots, so wide(1, 3) gives the coarse slots 1, 3 and 5, each followed by its
// fine slot.
std::vector<Slot> wide(int first, int count)
{
    std::vector<Slot> slots;
    for (int i = 0; i < count; ++i)
        slots.push_back({first + 2 * i, true});
    return slots;
}

const std::vector<PersonalityCase>& personalityCases()
{
    // In standard8bit the master uses slots 1 to 17 and a layer slots 1 to 20. intensity16bit
    // widens row 1 to slots 1 and 2, which moves the other rows one slot later (master 3 to 18,
    // layer 3 to 21). extended16bit makes all 17 master rows wide (slots 1 to 34), so l1 starts at
    // 41 instead of 31.
    static const std::vector<PersonalityCase> cases = {
        {DMXPersonality::standard8bit, narrow(1, 17), narrow(1, 20), 31},
        {DMXPersonality::intensity16bit, concat({{1, true}}, narrow(3, 16)), concat({{1, true}}, narrow(3, 19)), 31},
        // Layer: intensity 1-2, red...contrast 3-12, blur...rotate 13-14 ... 29-30.
        {DMXPersonality::extended16bit, wide(1, 17), concat(concat({{1, true}}, narrow(3, 10)), wide(13, 9)), 41},
    };
    return cases;
}

// Decodes levels in which only the row's slots carry 0x12 (coarse) and 0x34
// (fine), and checks that exactly that address comes out with that value.
void expectRowAt(const DecodedValues& decoded, CanonicalControlAddress address, bool wideRow)
{
    // The coarse byte is the high byte: 0x12 then 0x34 decode as 0x1234.
    const uint16_t expected = wideRow ? 0x1234 : 0x12;
    auto it = decoded.find(address);
    ASSERT_NE(it, decoded.end());
    EXPECT_EQ(it->second, expected);
    // All other slots are 0, so every other address decoded must be 0, which shows the row's bytes
    // reach no other row.
    for (const auto& [other, value] : decoded) {
        if (other != address) {
            EXPECT_EQ(value, 0) << "group " << other.group << " channel " << other.channel;
        }
    }
}

// coarseSlot is 1-based and must not exceed `length`. The fine byte goes into the slot after it,
// at index coarseSlot.
std::vector<uint8_t> levelsWith(int coarseSlot, bool wideRow, std::size_t length = 512)
{
    std::vector<uint8_t> levels(length, 0);
    levels[static_cast<std::size_t>(coarseSlot - 1)] = 0x12;
    if (wideRow)
        levels[static_cast<std::size_t>(coarseSlot)] = 0x34;
    return levels;
}

TEST(DMXLayout, RowsFollowTheLayoutTables)
{
    for (const auto& c : personalityCases()) {
        SCOPED_TRACE(std::string(rawString(c.personality)));
        const PersonalityLayout layout = layoutFor(c.personality);
        // Each row's first field is its 1-based channel number, i + 1.
        ASSERT_EQ(layout.masterRows.size(), 17u);
        ASSERT_EQ(layout.layerRows.size(), 20u);
        for (std::size_t i = 0; i < 17; ++i) {
            EXPECT_EQ(layout.masterRows[i], (ParameterLayout{int(i) + 1, c.master[i].coarse, c.master[i].wide}));
        }
        for (std::size_t i = 0; i < 20; ++i)
            EXPECT_EQ(layout.layerRows[i], (ParameterLayout{int(i) + 1, c.layer[i].coarse, c.layer[i].wide}));
    }
}

TEST(DMXLayout, MultiUniverseReadsEachGroupFromItsUniverseAtTheBlockSlots)
{
    const uint16_t start = 10;
    for (const auto& c : personalityCases()) {
        SCOPED_TRACE(std::string(rawString(c.personality)));
        const PersonalityLayout layout = layoutFor(c.personality);
        // The packet comes from universe start + group, so universe 10 carries the master and
        // universe 14 carries l4. Full 512-slot levels let every row of the group decode, so the
        // decoded count equals the row count.
        for (int group = 0; group <= 4; ++group) {
            const auto& slots = group == 0 ? c.master : c.layer;
            for (std::size_t i = 0; i < slots.size(); ++i) {
                SCOPED_TRACE("group " + std::to_string(group) + " row " + std::to_string(i + 1));
                const auto levels = levelsWith(slots[i].coarse, slots[i].wide);
                const auto decoded = decodeMultiUniverse(static_cast<uint16_t>(start + group), levels, start,
                                                         layout.masterRows, layout.layerRows);
                expectRowAt(decoded, {group, int(i) + 1}, slots[i].wide);
                EXPECT_EQ(decoded.size(), slots.size());
            }
        }
    }
}

TEST(DMXLayout, SingleUniversePlacesTheLayersAtTheirBases)
{
    for (const int startAddress : {1, 117}) {
        for (const auto& c : personalityCases()) {
            SCOPED_TRACE(std::string(rawString(c.personality)) + " at " + std::to_string(startAddress));
            const PersonalityLayout layout = layoutFor(c.personality);
            for (int group = 0; group <= 4; ++group) {
                const auto& slots = group == 0 ? c.master : c.layer;
                // l1 starts at 31 or 41, each further layer 40 slots later.
                const int blockStart = group == 0 ? 1 : c.layerOneStart + 40 * (group - 1);
                for (std::size_t i = 0; i < slots.size(); ++i) {
                    SCOPED_TRACE("group " + std::to_string(group) + " row " + std::to_string(i + 1));
                    const int slot = startAddress - 1 + blockStart + slots[i].coarse - 1;
                    const auto levels = levelsWith(slot, slots[i].wide);
                    // The packet's universe equals the start universe, 3, so the packet is read.
                    const auto decoded = decodeSingleUniverse(3, levels, 3, startAddress, c.personality,
                                                              layout.masterRows, layout.layerRows);
                    expectRowAt(decoded, {group, int(i) + 1}, slots[i].wide);
                }
            }
        }
    }
}

// A wide row whose fine slot lies past the end of the data is left out of the result, not decoded
// from its coarse byte alone. Groups 0 and 1 come from universes 1 and 2 with start universe 1.
TEST(DMXLayout, SixteenBitRowNeedsItsFineByte)
{
    for (const auto& c : personalityCases()) {
        const PersonalityLayout layout = layoutFor(c.personality);
        for (int group = 0; group <= 1; ++group) {
            const auto& slots = group == 0 ? c.master : c.layer;
            for (std::size_t i = 0; i < slots.size(); ++i) {
                if (!slots[i].wide)
                    continue;
                // The levels end right after the coarse byte.
                const auto levels = levelsWith(slots[i].coarse, false, static_cast<std::size_t>(slots[i].coarse));
                const auto decoded = decodeMultiUniverse(static_cast<uint16_t>(1 + group), levels, 1,
                                                         layout.masterRows, layout.layerRows);
                EXPECT_FALSE(decoded.contains({group, int(i) + 1}))
                    << rawString(c.personality) << " group " << group << " row " << i + 1;
            }
        }
    }
}

TEST(DMXLayout, DecoderEdgeCases)
{
    const auto standard = standardLayout();
    const auto intensity = intensity16Layout();
    const auto extended = extended16Layout();

    // 8-bit standard, single universe at 1: slot 31 is l1 intensity, slot 151
    // l4 intensity, slot 171 onwards is not read.
    std::vector<uint8_t> levels(512, 0);
    // Slot 1 is master intensity, 31 is l1 row 1, and 151 = 31 + 3 × 40 is l4 row 1. The l4 block
    // ends at slot 170, so the 99s at 171 and 512 must not appear in any value. With 512 slots
    // every one of the 97 rows decodes.
    levels[0] = 1;
    levels[30] = 31;
    levels[150] = 151;
    levels[170] = 99;
    levels[511] = 99;
    auto decoded = decodeSingleUniverse(1, levels, 1, 1, DMXPersonality::standard8bit, standard.masterRows,
                                        standard.layerRows);
    EXPECT_EQ(decoded.size(), 17u + 4 * 20u);
    EXPECT_EQ(decoded.at({0, 1}), 1);
    EXPECT_EQ(decoded.at({1, 1}), 31);
    EXPECT_EQ(decoded.at({4, 1}), 151);
    for (const auto& [address, value] : decoded)
        EXPECT_NE(value, 99);

    // 16-bit intensity: 0x12, 0x34 give 4660; slot 3 is master scale.
    decoded = decodeSingleUniverse(1, std::vector<uint8_t>{0x12, 0x34, 7}, 1, 1, DMXPersonality::intensity16bit,
                                   intensity.masterRows, intensity.layerRows);
    // Only three slots are given, so only master row 1 (slots 1 and 2) and master row 2 (slot 3)
    // decode.
    EXPECT_EQ(decoded, (DecodedValues{{{0, 1}, 4660}, {{0, 2}, 7}}));

    // 16-bit extended at start address 300: l4 rotate reads slots 488-489.
    std::vector<uint8_t> full(489, 1);
    full[487] = 0xAB;
    full[488] = 0xCD;
    decoded = decodeSingleUniverse(9, full, 9, 300, DMXPersonality::extended16bit, extended.masterRows,
                                   extended.layerRows);
    EXPECT_EQ(decoded.at({4, 20}), 0xABCD);
    EXPECT_EQ(decoded.size(), 17u + 4 * 20u);
    full.resize(488);
    decoded = decodeSingleUniverse(9, full, 9, 300, DMXPersonality::extended16bit, extended.masterRows,
                                   extended.layerRows);
    EXPECT_FALSE(decoded.contains({4, 20}));
    EXPECT_EQ(decoded.size(), 17u + 4 * 20u - 1);

    // An empty array, and a start address below 1, yield nothing of what is missing.
    EXPECT_TRUE(decodeSingleUniverse(1, {}, 1, 1, DMXPersonality::standard8bit, standard.masterRows,
                                     standard.layerRows)
                    .empty());
    // At start address -5 master row 1 would be at slot -5 and row 7 at -5 + 6 = 1. Rows below
    // slot 1 are skipped and the rest still decode.
    decoded = decodeSingleUniverse(1, std::vector<uint8_t>(512, 5), 1, -5, DMXPersonality::standard8bit,
                                   standard.masterRows, standard.layerRows);
    EXPECT_FALSE(decoded.contains({0, 1}));  // slot -5
    EXPECT_TRUE(decoded.contains({0, 7}));   // slot 1

    // Single universe from 5: a packet of universe 6 yields nothing.
    EXPECT_TRUE(decodeSingleUniverse(6, levels, 5, 1, DMXPersonality::standard8bit, standard.masterRows,
                                     standard.layerRows)
                    .empty());

    // Multi universe from 10: 10 is the master, 14 is l4, 9 and 15 nothing;
    // the value 255 stays 255.
    std::vector<uint8_t> all(512, 255);
    // Universe 10, the start, carries only the master's 17 rows.
    decoded = decodeMultiUniverse(10, all, 10, standard.masterRows, standard.layerRows);
    EXPECT_EQ(decoded.size(), 17u);
    EXPECT_EQ(decoded.at({0, 17}), 255);
    decoded = decodeMultiUniverse(14, all, 10, standard.masterRows, standard.layerRows);
    EXPECT_EQ(decoded.size(), 20u);
    // Universe 14 = 10 + 4 yields the 20 rows of l4.
    EXPECT_EQ(decoded.begin()->first.group, 4);
    EXPECT_TRUE(decodeMultiUniverse(9, all, 10, standard.masterRows, standard.layerRows).empty());
    EXPECT_TRUE(decodeMultiUniverse(15, all, 10, standard.masterRows, standard.layerRows).empty());
}

TEST(DMXLayout, UniversesToJoin)
{
    using U = std::vector<uint16_t>;
    // Multi-universe mode joins start to start + 4 but stops at 63999, and from start 0 it joins 1
    // to 4. Start 65535 joins nothing. Single-universe mode joins only the start, and nothing for
    // 0.
    EXPECT_EQ(universesToJoin(SACNMode::multiUniverse, 63998), (U{63998, 63999}));
    EXPECT_EQ(universesToJoin(SACNMode::singleUniverse, 0), U{});
    EXPECT_EQ(universesToJoin(SACNMode::multiUniverse, 65535), U{});
    EXPECT_EQ(universesToJoin(SACNMode::multiUniverse, 0), (U{1, 2, 3, 4}));
    EXPECT_EQ(universesToJoin(SACNMode::singleUniverse, 63999), U{63999});
    EXPECT_EQ(universesToJoin(SACNMode::multiUniverse, 7), (U{7, 8, 9, 10, 11}));
}

TEST(DMXLayout, SixteenBitAddressSets)
{
    // standard8bit has no 16-bit rows, and intensity16bit has row 1 of each group. extended16bit
    // has 17 master rows plus 10 per layer (intensity and rows 12 to 20), 17 + 40 = 57.
    EXPECT_TRUE(sixteenBitAddressSet(DMXPersonality::standard8bit).empty());
    EXPECT_EQ(sixteenBitAddressSet(DMXPersonality::intensity16bit),
              (std::set<CanonicalControlAddress>{{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}}));
    const auto extended = sixteenBitAddressSet(DMXPersonality::extended16bit);
    EXPECT_EQ(extended.size(), 57u);
    EXPECT_TRUE(extended.contains({0, 17}));
    EXPECT_TRUE(extended.contains({3, 12}));   // blur
    EXPECT_FALSE(extended.contains({3, 11}));  // contrast
}

TEST(CanonicalTargetMap, MapsEveryMasterAndLayerChannel)
{
    const auto& map = canonicalTargetMap();
    // 17 master channels plus 4 layers × 20 channels = 97. The same map object is returned on
    // every call.
    EXPECT_EQ(map.size(), 97u);
    EXPECT_EQ(&map, &canonicalTargetMap());
    for (const auto channel : control::kMasterChannels)
        EXPECT_EQ(map.at({0, control::rawValue(channel)}), RemoteControlTarget::master(channel));
    for (const auto layer : control::kLayerIDs) {
        for (const auto channel : control::kLayerChannels) {
            EXPECT_EQ(map.at({control::rawValue(layer), control::rawValue(channel)}),
                      RemoteControlTarget::layer(layer, channel));
        }
    }
    // Master channel 18 and group 5 do not exist, so they have no entry.
    EXPECT_FALSE(map.contains({0, 18}));
    EXPECT_FALSE(map.contains({5, 1}));
    EXPECT_EQ(map.at({4, 20}), RemoteControlTarget::layer(LayerID::l4, LayerChannel::rotate));
    EXPECT_EQ(map.at({0, 10}), RemoteControlTarget::master(MasterChannel::keystoneTopLeftHorizontal));
}

TEST(SACNInputConfiguration, DefaultAndEquality)
{
    const SACNInputConfiguration defaults;
    EXPECT_FALSE(defaults.isEnabled);
    EXPECT_EQ(defaults.mode, SACNMode::singleUniverse);
    EXPECT_EQ(defaults.startUniverse, 1);
    EXPECT_EQ(defaults.startAddress, 1);
    EXPECT_EQ(defaults.personality, DMXPersonality::standard8bit);
    EXPECT_FALSE(defaults.smoothing);
    // A copy that differs only in smoothing compares unequal, so equality includes smoothing.
    auto other = defaults;
    other.smoothing = true;
    EXPECT_NE(other, defaults);
    other.smoothing = false;
    EXPECT_EQ(other, defaults);
}

}  // namespace
}  // namespace kel::remote
