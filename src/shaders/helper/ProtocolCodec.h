/*
 * Encodes and decodes helper protocol messages as little-endian bytes. Writer appends fields to a
 * growing vector that is taken at the end. Reader walks a span with a position and a status,
 * checking for room before each read. finish turns the reader's final status and position into a
 * Decoded result, so a decoder can read every field unconditionally and judge the message once at
 * the end.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

// The byte codec shared by the helper protocols: little-endian integers,
// floats as their bits, texts with their length in front, four-byte tags.
// Decoding tells a message that is not complete yet (read more) from one
// that can never be valid.
namespace kel::shaders::protocol {

enum class DecodeStatus { complete, incomplete, malformed };

template <typename T>
struct Decoded {
    DecodeStatus status = DecodeStatus::incomplete;
    T value{};
    // Set only on a complete decode, to the reader's position after the last field.
    std::size_t consumed = 0;  // bytes of a complete message
};

class Writer {
public:
    void tag(const char (&t)[4]) { m_bytes.insert(m_bytes.end(), t, t + 4); }
    void u8(std::uint8_t v) { m_bytes.push_back(v); }
    void u32(std::uint32_t v)
    {
        // Least significant byte first: 0x01020304 is written as 04 03 02 01.
        for (int i = 0; i < 4; ++i)
            m_bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void u64(std::uint64_t v)
    {
        for (int i = 0; i < 8; ++i)
            m_bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void f32(float v)
    {
        // memcpy carries the float's exact bit pattern, so NaN payloads and signed zeros survive
        // the round trip.
        std::uint32_t bits;
        std::memcpy(&bits, &v, 4);
        u32(bits);
    }
    void raw(const void* data, std::size_t size)
    {
        const auto* p = static_cast<const std::uint8_t*>(data);
        m_bytes.insert(m_bytes.end(), p, p + size);
    }
    void text(const std::string& t)
    {
        // The length comes first, then the bytes with no terminator.
        u32(static_cast<std::uint32_t>(t.size()));
        raw(t.data(), t.size());
    }
    std::vector<std::uint8_t> take() { return std::move(m_bytes); }

private:
    std::vector<std::uint8_t> m_bytes;
};

// Reads forward; any read past the end marks the message incomplete, any
// out-of-range field malformed. The first verdict sticks.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes)
        : m_bytes(bytes)
    {
    }
    DecodeStatus status() const { return m_status; }
    bool good() const { return m_status == DecodeStatus::complete; }
    std::size_t position() const { return m_position; }
    void malformed()
    {
        // Only a good reader changes its verdict, so an earlier incomplete is never turned into
        // malformed.
        if (good())
            m_status = DecodeStatus::malformed;
    }
    bool have(std::size_t count)
    {
        if (!good())
            return false;
        // Written as a subtraction so a huge count cannot overflow a sum; the position never
        // passes the size.
        if (m_bytes.size() - m_position < count) {
            m_status = DecodeStatus::incomplete;
            return false;
        }
        return true;
    }
    // Which of the tags the message starts with (-1: none of them).
    int tag(std::initializer_list<const char*> tags)
    {
        // Fewer than four bytes left is incomplete rather than malformed, since more bytes may
        // still arrive.
        if (!have(4))
            return -1;
        int index = 0;
        for (const char* t : tags) {
            if (std::memcmp(m_bytes.data() + m_position, t, 4) == 0) {
                m_position += 4;
                return index;
            }
            ++index;
        }
        // Four bytes are present but match no tag, so more bytes can never make this message
        // valid.
        malformed();
        return -1;
    }
    std::uint8_t u8()
    {
        if (!have(1))
            return 0;
        return m_bytes[m_position++];
    }
    std::uint32_t u32()
    {
        // A failed read returns 0 and leaves the position unchanged, so later reads also fail and
        // finish discards their zero values.
        if (!have(4))
            return 0;
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= static_cast<std::uint32_t>(m_bytes[m_position + i]) << (8 * i);
        m_position += 4;
        return v;
    }
    std::uint64_t u64()
    {
        if (!have(8))
            return 0;
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i)
            v |= static_cast<std::uint64_t>(m_bytes[m_position + i]) << (8 * i);
        m_position += 8;
        return v;
    }
    float f32()
    {
        const std::uint32_t bits = u32();
        float v;
        std::memcpy(&v, &bits, 4);
        return v;
    }
    void raw(void* out, std::size_t size)
    {
        if (!have(size))
            return;
        std::memcpy(out, m_bytes.data() + m_position, size);
        m_position += size;
    }
    std::string text(std::size_t limit)
    {
        const std::uint32_t length = u32();
        // A short length field leaves the message incomplete.
        if (!good())
            return {};
        // Checked before waiting for the bytes, so an oversize length is malformed at once instead
        // of waiting for bytes that would be rejected anyway.
        if (length > limit) {
            malformed();
            return {};
        }
        if (!have(length))
            return {};
        std::string t(reinterpret_cast<const char*>(m_bytes.data() + m_position), length);
        m_position += length;
        return t;
    }

private:
    std::span<const std::uint8_t> m_bytes;
    std::size_t m_position = 0;
    DecodeStatus m_status = DecodeStatus::complete;
};

template <typename T>
Decoded<T> finish(const Reader& reader, T value)
{
    Decoded<T> decoded;
    decoded.status = reader.status();
    // The value and consumed are filled only for a complete message; otherwise the value stays
    // default-constructed and consumed stays 0.
    if (reader.good()) {
        decoded.value = std::move(value);
        decoded.consumed = reader.position();
    }
    return decoded;
}


}  // namespace kel::shaders::protocol
