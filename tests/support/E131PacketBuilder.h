#pragma once

#include "platform/sacn/Cid.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kel::test {

// Builds valid E1.31 data packets from their fields; build() returns the
// bytes, which tests may then mutate to forge bad fields. The slot vector
// holds DMX slots 1... (the START code is separate).
class E131PacketBuilder {
public:
    // A CID whose bytes are all `n`, so tests name sources by a number.
    static sacn::Cid cid(uint8_t n);

    E131PacketBuilder& source(const sacn::Cid& cid)
    {
        m_cid = cid;
        return *this;
    }
    E131PacketBuilder& name(std::string name)
    {
        m_name = std::move(name);
        return *this;
    }
    E131PacketBuilder& priority(uint8_t priority)
    {
        m_priority = priority;
        return *this;
    }
    E131PacketBuilder& sequence(uint8_t sequence)
    {
        m_sequence = sequence;
        return *this;
    }
    E131PacketBuilder& options(uint8_t options)
    {
        m_options = options;
        return *this;
    }
    E131PacketBuilder& universe(uint16_t universe)
    {
        m_universe = universe;
        return *this;
    }
    E131PacketBuilder& startCode(uint8_t code)
    {
        m_startCode = code;
        return *this;
    }
    E131PacketBuilder& slots(std::vector<uint8_t> slots)
    {
        m_slots = std::move(slots);
        return *this;
    }
    // Slot `slot` (1-based) set to `value`, growing the slots with zeros.
    E131PacketBuilder& level(std::size_t slot, uint8_t value);

    std::vector<uint8_t> build() const;

private:
    sacn::Cid m_cid = cid(1);
    std::string m_name = "test source";
    uint8_t m_priority = 100;
    uint8_t m_sequence = 0;
    uint8_t m_options = 0;
    uint16_t m_universe = 1;
    uint8_t m_startCode = 0;
    std::vector<uint8_t> m_slots = std::vector<uint8_t>(512, 0);
};

}  // namespace kel::test
