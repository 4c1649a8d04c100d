#pragma once

#include "platform/sacn/Cid.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kel::sacn {

// Why a datagram was not taken as an E1.31 packet. One reason per rule, in
// the order the parser checks them.
enum class RejectReason : uint8_t {
    tooShort,            // fewer than 126 bytes
    truncated,           // cut by the receive buffer
    preamble,            // preamble size is not 0x0010
    postamble,           // post-amble size is not 0
    packetIdentifier,    // not "ASC-E1.17"
    rootFlags,           // root PDU flags nibble is not 0x7
    rootLength,          // root PDU longer than the datagram
    rootVector,          // neither data (4) nor extended (8)
    framingFlags,
    framingLength,       // framing PDU longer than the root PDU
    framingVector,       // not 0x00000002
    priority,            // above 200
    universe,            // outside 1...63999
    dmpFlags,
    dmpLength,           // DMP PDU longer than the framing PDU or too short for its values
    dmpVector,           // not 0x02
    addressType,         // not 0xA1
    firstAddress,        // not 0
    addressIncrement,    // not 1
    propertyValueCount,  // outside 1...513 or past the end of the datagram
};
inline constexpr std::size_t kRejectReasonCount = 20;

std::string_view rejectReasonName(RejectReason reason);

// Option bits of the framing layer.
inline constexpr uint8_t kOptionPreview = 0x80;
inline constexpr uint8_t kOptionStreamTerminated = 0x40;
inline constexpr uint8_t kOptionForceSynchronization = 0x20;

inline constexpr uint16_t kMinUniverse = 1;
inline constexpr uint16_t kMaxUniverse = 63999;
inline constexpr uint8_t kMaxPriority = 200;
inline constexpr uint16_t kDefaultPort = 5568;

// One E1.31 data packet. `slots` (DMX slots 1... after the START code) points
// into the parsed bytes and is valid only as long as they are.
struct DataPacket {
    Cid cid;
    std::string_view sourceName;  // into the parsed bytes, without a NUL
    uint8_t priority = 100;
    uint8_t sequence = 0;
    uint8_t options = 0;
    uint16_t universe = 0;
    uint8_t startCode = 0;
    std::span<const uint8_t> slots;

    bool isPreview() const { return options & kOptionPreview; }
    bool isStreamTerminated() const { return options & kOptionStreamTerminated; }
};

struct ParseResult {
    enum class Kind : uint8_t { data, ignored, rejected };
    Kind kind = Kind::rejected;
    DataPacket packet;                           // for Kind::data
    RejectReason reason = RejectReason::tooShort;  // for Kind::rejected
};

// Checks one received datagram. Synchronization and universe discovery
// packets (extended root vector) come back as `ignored`: they are valid but
// this receiver uses data at once and tracks no sources from them. Pure.
ParseResult parseDatagram(std::span<const uint8_t> bytes, bool truncated = false);

}  // namespace kel::sacn
