/*
 * Assembles E1.31 data packets byte by byte from the builder's fields. build() sizes the buffer
 * from the slot count, then writes each layer's header at a fixed offset, with big-endian 16- and
 * 32-bit fields written through put16 and put32.
 */
#include "support/E131PacketBuilder.h"

#include <algorithm>
#include <cstring>

namespace kel::test {
namespace {

// Writes value big-endian: the high byte at `at`, the low byte at `at + 1`.
void put16(std::vector<uint8_t>& b, std::size_t at, uint16_t value)
{
    b[at] = static_cast<uint8_t>(value >> 8);
    b[at + 1] = static_cast<uint8_t>(value);
}

// Writes value big-endian as two 16-bit halves, the high half first.
void put32(std::vector<uint8_t>& b, std::size_t at, uint32_t value)
{
    put16(b, at, static_cast<uint16_t>(value >> 16));
    put16(b, at + 2, static_cast<uint16_t>(value));
}

}  // namespace

sacn::Cid E131PacketBuilder::cid(uint8_t n)
{
    sacn::Cid result;
    result.bytes.fill(n);
    return result;
}

E131PacketBuilder& E131PacketBuilder::level(std::size_t slot, uint8_t value)
{
    // Grows the slots with zeros only when the slot lies past the end; for example, level(600, 9)
    // on 512 slots grows them to 600 and sets index 599.
    if (m_slots.size() < slot)
        m_slots.resize(slot, 0);
    m_slots[slot - 1] = value;
    return *this;
}

std::vector<uint8_t> E131PacketBuilder::build() const
{
    const std::size_t count = m_slots.size() + 1;  // with the START code
    // 125 header bytes, then the START code and the slots: 512 slots give 638 bytes.
    std::vector<uint8_t> b(125 + count, 0);
    put16(b, 0, 0x0010);
    put16(b, 2, 0x0000);
    const uint8_t identifier[12] = {0x41, 0x53, 0x43, 0x2D, 0x45, 0x31, 0x2E, 0x31, 0x37, 0x00, 0x00, 0x00};
    std::memcpy(b.data() + 4, identifier, sizeof identifier);
    // The high nibble holds 0x7 and the rest holds the length from this offset to the end: 638 -
    // 16 = 622 for 512 slots.
    put16(b, 16, static_cast<uint16_t>(0x7000 | (b.size() - 16)));
    put32(b, 18, 0x00000004);
    std::copy(m_cid.bytes.begin(), m_cid.bytes.end(), b.begin() + 22);
    put16(b, 38, static_cast<uint16_t>(0x7000 | (b.size() - 38)));
    put32(b, 40, 0x00000002);
    // The name is cut to 64 bytes; a shorter name leaves the rest of the field zero.
    std::memcpy(b.data() + 44, m_name.data(), std::min<std::size_t>(m_name.size(), 64));
    b[108] = m_priority;
    put16(b, 109, 0);
    b[111] = m_sequence;
    b[112] = m_options;
    put16(b, 113, m_universe);
    put16(b, 115, static_cast<uint16_t>(0x7000 | (b.size() - 115)));
    b[117] = 0x02;
    b[118] = 0xA1;
    put16(b, 119, 0x0000);
    put16(b, 121, 0x0001);
    // The count includes the START code, so 512 slots are written as 513.
    put16(b, 123, static_cast<uint16_t>(count));
    b[125] = m_startCode;
    std::copy(m_slots.begin(), m_slots.end(), b.begin() + 126);
    return b;
}

}  // namespace kel::test
