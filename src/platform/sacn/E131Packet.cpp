/*
 * Validates one E1.31 (sACN) datagram layer by layer, root, framing and DMP, at the fixed offsets
 * of a data packet, and returns a ParseResult that is data, ignored or rejected with the first
 * failing check as its reason. The reason names come from rejectReasonName(). A data result's
 * slots span points into the caller's buffer, so it stays valid only while that buffer does.
 */
#include "platform/sacn/E131Packet.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace kel::sacn {
namespace {

// The smallest data packet: a header through offset 124 plus one property value, the start code at
// 125.
constexpr std::size_t kMinDatagram = 126;
constexpr std::array<uint8_t, 12> kPacketIdentifier{0x41, 0x53, 0x43, 0x2D, 0x45, 0x31,
                                                    0x2E, 0x31, 0x37, 0x00, 0x00, 0x00};
constexpr uint32_t kRootVectorData = 0x00000004;
// Extended packets (synchronization, discovery) are ignored, not rejected.
constexpr uint32_t kRootVectorExtended = 0x00000008;
constexpr uint32_t kFramingVectorData = 0x00000002;
// A start code plus 512 slots.
constexpr uint16_t kMaxPropertyValues = 513;

uint16_t read16(std::span<const uint8_t> b, std::size_t at)
{
    // Big-endian, as on the wire; every offset read is below 126, which the size check has already
    // guaranteed.
    return static_cast<uint16_t>(b[at] << 8 | b[at + 1]);
}

uint32_t read32(std::span<const uint8_t> b, std::size_t at)
{
    return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// A PDU's flags nibble is 0x7 (vector, header and data all present) and its
// length the low twelve bits.
bool flagsValid(uint16_t flagsAndLength)
{
    // E.g. 0x726E: flags 0x7, length 0x26E = 622, the root PDU of a full 638-byte packet, counted
    // from its own start at offset 16.
    return (flagsAndLength >> 12) == 0x7;
}

std::size_t pduLength(uint16_t flagsAndLength)
{
    return flagsAndLength & 0x0FFF;
}

ParseResult reject(RejectReason reason)
{
    ParseResult result;
    result.kind = ParseResult::Kind::rejected;
    result.reason = reason;
    return result;
}

}  // namespace

std::string_view rejectReasonName(RejectReason reason)
{
    switch (reason) {
    case RejectReason::tooShort: return "too short";
    case RejectReason::truncated: return "truncated";
    case RejectReason::preamble: return "preamble size";
    case RejectReason::postamble: return "post-amble size";
    case RejectReason::packetIdentifier: return "packet identifier";
    case RejectReason::rootFlags: return "root flags";
    case RejectReason::rootLength: return "root length";
    case RejectReason::rootVector: return "root vector";
    case RejectReason::framingFlags: return "framing flags";
    case RejectReason::framingLength: return "framing length";
    case RejectReason::framingVector: return "framing vector";
    case RejectReason::priority: return "priority";
    case RejectReason::universe: return "universe";
    case RejectReason::dmpFlags: return "DMP flags";
    case RejectReason::dmpLength: return "DMP length";
    case RejectReason::dmpVector: return "DMP vector";
    case RejectReason::addressType: return "address and data type";
    case RejectReason::firstAddress: return "first property address";
    case RejectReason::addressIncrement: return "address increment";
    case RejectReason::propertyValueCount: return "property value count";
    }
    // Reached only for a value outside the enumeration.
    return "unknown";
}

ParseResult parseDatagram(std::span<const uint8_t> b, bool truncated)
{
    // A datagram cut short by the receive buffer is rejected before any byte is read.
    if (truncated)
        return reject(RejectReason::truncated);
    if (b.size() < kMinDatagram)
        return reject(RejectReason::tooShort);
    if (read16(b, 0) != 0x0010)
        return reject(RejectReason::preamble);
    if (read16(b, 2) != 0x0000)
        return reject(RejectReason::postamble);
    if (!std::equal(kPacketIdentifier.begin(), kPacketIdentifier.end(), b.begin() + 4))
        return reject(RejectReason::packetIdentifier);

    const uint16_t root = read16(b, 16);
    if (!flagsValid(root))
        return reject(RejectReason::rootFlags);
    // Bytes beyond the root PDU's end are allowed and ignored; later layers are checked against
    // rootEnd, not b.size().
    const std::size_t rootEnd = 16 + pduLength(root);
    if (rootEnd > b.size())
        return reject(RejectReason::rootLength);
    const uint32_t rootVector = read32(b, 18);
    // Tested before the data-vector check, so extended packets come back as ignored rather than
    // rejected.
    if (rootVector == kRootVectorExtended) {
        ParseResult result;
        result.kind = ParseResult::Kind::ignored;
        return result;
    }
    if (rootVector != kRootVectorData)
        return reject(RejectReason::rootVector);

    const uint16_t framing = read16(b, 38);
    if (!flagsValid(framing))
        return reject(RejectReason::framingFlags);
    const std::size_t framingEnd = 38 + pduLength(framing);
    // Lengths must nest: framing within root, DMP within framing.
    if (framingEnd > rootEnd)
        return reject(RejectReason::framingLength);
    if (read32(b, 40) != kFramingVectorData)
        return reject(RejectReason::framingVector);
    const uint8_t priority = b[108];
    if (priority > kMaxPriority)
        return reject(RejectReason::priority);
    const uint16_t universe = read16(b, 113);
    if (universe < kMinUniverse || universe > kMaxUniverse)
        return reject(RejectReason::universe);

    const uint16_t dmp = read16(b, 115);
    if (!flagsValid(dmp))
        return reject(RejectReason::dmpFlags);
    const std::size_t dmpLength = pduLength(dmp);
    if (115 + dmpLength > framingEnd)
        return reject(RejectReason::dmpLength);
    if (b[117] != 0x02)
        return reject(RejectReason::dmpVector);
    if (b[118] != 0xA1)
        return reject(RejectReason::addressType);
    if (read16(b, 119) != 0x0000)
        return reject(RejectReason::firstAddress);
    if (read16(b, 121) != 0x0001)
        return reject(RejectReason::addressIncrement);
    const uint16_t count = read16(b, 123);
    // The count includes the start code, so the values occupy offsets 125 up to 125 + count; e.g.
    // 513 values need 638 bytes.
    if (count < 1 || count > kMaxPropertyValues || 125 + std::size_t{count} > b.size())
        return reject(RejectReason::propertyValueCount);
    // The DMP layer has 10 bytes ahead of its values (flags and length 2, vector 1, type 1, first
    // address 2, increment 2, count 2); e.g. 513 values need a length of at least 523.
    if (dmpLength < 10 + std::size_t{count})
        return reject(RejectReason::dmpLength);

    ParseResult result;
    result.kind = ParseResult::Kind::data;
    DataPacket& packet = result.packet;
    std::memcpy(packet.cid.bytes.data(), b.data() + 22, packet.cid.bytes.size());
    const auto* name = reinterpret_cast<const char*>(b.data() + 44);
    // The 64-byte name field is read up to its first NUL, or in full when it has none.
    packet.sourceName = std::string_view(name, strnlen(name, 64));
    packet.priority = priority;
    packet.sequence = b[111];
    packet.options = b[112];
    packet.universe = universe;
    packet.startCode = b[125];
    // The start code is excluded; count is at least 1, so the length never goes negative.
    packet.slots = b.subspan(126, count - 1);
    return result;
}

}  // namespace kel::sacn
