/*
 * Tests parseDatagram, which sorts a raw E1.31 datagram into data, rejected with a RejectReason,
 * or ignored. Each test starts from a valid packet made by E131PacketBuilder and either reads its
 * fields back or changes bytes at fixed offsets of the packet layout. put16 and get16 edit
 * big-endian 16-bit fields in place, which lets one rule at a time be broken. The boundary cases
 * show which limits are inclusive.
 */
#include "platform/sacn/E131Packet.h"
#include "support/E131PacketBuilder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace kel::sacn {
namespace {

using test::E131PacketBuilder;

// Writes the high byte first; there is no bounds check, so at + 1 must lie inside b.
void put16(std::vector<uint8_t>& b, std::size_t at, uint16_t value)
{
    b[at] = static_cast<uint8_t>(value >> 8);
    b[at + 1] = static_cast<uint8_t>(value);
}

uint16_t get16(const std::vector<uint8_t>& b, std::size_t at)
{
    // For example, bytes 0x12 then 0x34 give 0x1234.
    return static_cast<uint16_t>(b[at] << 8 | b[at + 1]);
}

TEST(E131Packet, ValidPacketYieldsItsFields)
{
    // Universe 63999 is the highest one accepted, and the preview option must show up through
    // isPreview.
    auto bytes = E131PacketBuilder()
                     .source(E131PacketBuilder::cid(7))
                     .name("Console A")
                     .priority(150)
                     .sequence(42)
                     .options(kOptionPreview)
                     .universe(63999)
                     .slots({10, 20, 30})
                     .build();
    const ParseResult result = parseDatagram(bytes);
    ASSERT_EQ(result.kind, ParseResult::Kind::data);
    const DataPacket& p = result.packet;
    EXPECT_EQ(p.cid, E131PacketBuilder::cid(7));
    EXPECT_EQ(p.sourceName, "Console A");
    EXPECT_EQ(p.priority, 150);
    EXPECT_EQ(p.sequence, 42);
    EXPECT_TRUE(p.isPreview());
    EXPECT_FALSE(p.isStreamTerminated());
    EXPECT_EQ(p.universe, 63999);
    EXPECT_EQ(p.startCode, 0);
    EXPECT_EQ(std::vector<uint8_t>(p.slots.begin(), p.slots.end()), (std::vector<uint8_t>{10, 20, 30}));
}

struct Mutation {
    std::string what;
    std::function<void(std::vector<uint8_t>&)> mutate;
    RejectReason reason;
};

TEST(E131Packet, EachRuleRejectsWithItsReason)
{
    // The offsets used here are preamble 0, post-amble 2, identifier 4 to 15, root flags and
    // length 16, root vector 21, framing flags and length 38, framing vector 43, priority 108,
    // universe 113, DMP flags and length 115, DMP vector 117, address type 118, first address 119,
    // increment 121 and count 123. Values start at 125, so a 125-byte datagram is too short. Root
    // length is set to size - 15, one more than the size - 16 bytes that follow offset 16.
    const std::vector<Mutation> cases = {
        {"125 bytes", [](auto& b) { b.resize(125); }, RejectReason::tooShort},
        {"preamble", [](auto& b) { put16(b, 0, 0x0011); }, RejectReason::preamble},
        {"post-amble", [](auto& b) { put16(b, 2, 0x0001); }, RejectReason::postamble},
        {"identifier", [](auto& b) { b[8] = 'X'; }, RejectReason::packetIdentifier},
        {"identifier padding", [](auto& b) { b[15] = 1; }, RejectReason::packetIdentifier},
        {"root flags", [](auto& b) { b[16] = static_cast<uint8_t>((b[16] & 0x0F) | 0x60); }, RejectReason::rootFlags},
        {"root length", [](auto& b) { put16(b, 16, static_cast<uint16_t>(0x7000 | (b.size() - 15))); },
         RejectReason::rootLength},
        {"root vector", [](auto& b) { b[21] = 0x05; }, RejectReason::rootVector},
        {"framing flags", [](auto& b) { b[38] = static_cast<uint8_t>(b[38] & 0x0F); }, RejectReason::framingFlags},
        {"framing length", [](auto& b) { put16(b, 38, static_cast<uint16_t>(get16(b, 38) + 1)); },
         RejectReason::framingLength},
        {"framing vector", [](auto& b) { b[43] = 0x03; }, RejectReason::framingVector},
        {"priority 201", [](auto& b) { b[108] = 201; }, RejectReason::priority},
        {"universe 0", [](auto& b) { put16(b, 113, 0); }, RejectReason::universe},
        {"universe 64000", [](auto& b) { put16(b, 113, 64000); }, RejectReason::universe},
        {"DMP flags", [](auto& b) { b[115] = static_cast<uint8_t>((b[115] & 0x0F) | 0x80); }, RejectReason::dmpFlags},
        {"DMP past framing", [](auto& b) { put16(b, 115, static_cast<uint16_t>(get16(b, 115) + 1)); },
         RejectReason::dmpLength},
        {"DMP shorter than values", [](auto& b) { put16(b, 115, static_cast<uint16_t>(get16(b, 115) - 1)); },
         RejectReason::dmpLength},
        {"DMP vector", [](auto& b) { b[117] = 0x01; }, RejectReason::dmpVector},
        {"address type", [](auto& b) { b[118] = 0xA2; }, RejectReason::addressType},
        {"first address", [](auto& b) { put16(b, 119, 1); }, RejectReason::firstAddress},
        {"increment", [](auto& b) { put16(b, 121, 2); }, RejectReason::addressIncrement},
        {"count 0", [](auto& b) { put16(b, 123, 0); }, RejectReason::propertyValueCount},
        {"count 514", [](auto& b) { put16(b, 123, 514); }, RejectReason::propertyValueCount},
        {"count past the datagram", [](auto& b) { put16(b, 123, static_cast<uint16_t>(get16(b, 123) + 1)); },
         RejectReason::propertyValueCount},
    };
    // Each case starts from a fresh packet, so one case's mutation never leaks into the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto bytes = E131PacketBuilder().build();
        // Checking the unmutated packet first ensures that any rejection comes from the mutation
        // alone.
        ASSERT_EQ(parseDatagram(bytes).kind, ParseResult::Kind::data);
        c.mutate(bytes);
        const ParseResult result = parseDatagram(bytes);
        EXPECT_EQ(result.kind, ParseResult::Kind::rejected);
        // The reason's name is printed when the reason differs.
        EXPECT_EQ(result.reason, c.reason) << rejectReasonName(result.reason);
    }
}

TEST(E131Packet, TruncatedByTheReceiveBufferIsRejected)
{
    const auto bytes = E131PacketBuilder().build();
    // The true argument says the receive buffer cut the datagram. The packet is then rejected as
    // truncated although its own bytes are valid.
    const ParseResult result = parseDatagram(bytes, true);
    EXPECT_EQ(result.kind, ParseResult::Kind::rejected);
    EXPECT_EQ(result.reason, RejectReason::truncated);
}

TEST(E131Packet, ExtendedRootVectorIsIgnoredBeforeLaterChecks)
{
    auto bytes = E131PacketBuilder().build();
    // An extended root vector makes the packet ignored before its priority is ever checked.
    bytes[21] = 0x08;
    bytes[108] = 255;  // would be a bad priority in a data packet
    EXPECT_EQ(parseDatagram(bytes).kind, ParseResult::Kind::ignored);
}

TEST(E131Packet, BoundaryValuesAreAccepted)
{
    struct Case {
        std::string what;
        std::function<void(E131PacketBuilder&)> build;
        std::function<void(std::vector<uint8_t>&)> mutate;
        std::size_t slotCount;
    };
    // The property value count includes the START code. No slots gives a count of 1, and 512 slots
    // give 513. The default builder makes 512 slots, and bytes after the values are not counted as
    // slots.
    const std::vector<Case> cases = {
        {"priority 200", [](auto& b) { b.priority(200); }, [](auto&) {}, 512},
        {"count 1 (START code only)", [](auto& b) { b.slots({}); }, [](auto&) {}, 0},
        {"count 513", [](auto& b) { b.slots(std::vector<uint8_t>(512, 1)); }, [](auto&) {}, 512},
        {"trailing bytes after the values", [](auto& b) { b.slots({1, 2}); },
         [](auto& bytes) { bytes.insert(bytes.end(), 8, 0xEE); }, 2},
        {"START code 0xDD", [](auto& b) { b.startCode(0xDD).slots({1, 2, 3}); }, [](auto&) {}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        E131PacketBuilder builder;
        c.build(builder);
        auto bytes = builder.build();
        c.mutate(bytes);
        const ParseResult result = parseDatagram(bytes);
        ASSERT_EQ(result.kind, ParseResult::Kind::data) << rejectReasonName(result.reason);
        EXPECT_EQ(result.packet.slots.size(), c.slotCount);
    }
}

TEST(E131Packet, SourceNameStopsAtNulOrAfter64Bytes)
{
    // A 64-byte name with no NUL fills the whole field and is taken whole.
    auto bytes = E131PacketBuilder().name(std::string(64, 'n')).build();
    auto result = parseDatagram(bytes);
    ASSERT_EQ(result.kind, ParseResult::Kind::data);
    EXPECT_EQ(result.packet.sourceName, std::string(64, 'n'));

    bytes = E131PacketBuilder().name("short").build();
    // The name field starts at offset 44, so offset 54 lies after "short" and its NUL but still
    // inside the field.
    bytes[44 + 10] = 'x';  // bytes after the NUL are not part of the name
    result = parseDatagram(bytes);
    ASSERT_EQ(result.kind, ParseResult::Kind::data);
    EXPECT_EQ(result.packet.sourceName, "short");
}

}  // namespace
}  // namespace kel::sacn
