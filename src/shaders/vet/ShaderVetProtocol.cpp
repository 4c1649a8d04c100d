#include "shaders/vet/ShaderVetProtocol.h"

#include <algorithm>
#include <cstring>

namespace kel::shaders::ShaderVetProtocol {

namespace {

constexpr char kReady[4] = {'K', 'V', 'R', 'D'};
constexpr char kNoGl[4] = {'K', 'V', 'N', 'G'};
constexpr char kRequest[4] = {'K', 'V', 'R', 'Q'};
constexpr char kReply[4] = {'K', 'V', 'R', 'S'};

class Writer {
public:
    void tag(const char (&t)[4]) { m_bytes.insert(m_bytes.end(), t, t + 4); }
    void u8(std::uint8_t v) { m_bytes.push_back(v); }
    void u32(std::uint32_t v)
    {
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
        if (good())
            m_status = DecodeStatus::malformed;
    }
    bool have(std::size_t count)
    {
        if (!good())
            return false;
        if (m_bytes.size() - m_position < count) {
            m_status = DecodeStatus::incomplete;
            return false;
        }
        return true;
    }
    // Which of the tags the message starts with (-1: none of them).
    int tag(std::initializer_list<const char*> tags)
    {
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
        if (!good())
            return {};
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
    if (reader.good()) {
        decoded.value = std::move(value);
        decoded.consumed = reader.position();
    }
    return decoded;
}

}  // namespace

std::vector<std::uint8_t> encodeHello(const HelperHello& hello)
{
    Writer w;
    w.tag(hello.ready ? kReady : kNoGl);
    w.u32(hello.version);
    w.text(hello.text.size() > kMaxMessage ? hello.text.substr(0, kMaxMessage) : hello.text);
    return w.take();
}

Decoded<HelperHello> decodeHello(std::span<const std::uint8_t> bytes)
{
    Reader r(bytes);
    HelperHello hello;
    const int tag = r.tag({kReady, kNoGl});
    hello.ready = tag == 0;
    hello.version = r.u32();
    hello.text = r.text(kMaxMessage);
    return finish(r, std::move(hello));
}

std::vector<std::uint8_t> encodeRequest(const HelperRenderRequest& request)
{
    Writer w;
    w.tag(kRequest);
    w.u64(request.id);
    w.u32(request.width);
    w.u32(request.height);
    w.u32(static_cast<std::uint32_t>(request.inputs.size()));
    for (const auto& input : request.inputs)
        for (float lane : input)
            w.f32(lane);
    w.u32(static_cast<std::uint32_t>(request.frames.size()));
    for (const auto& frame : request.frames)
        w.raw(&frame, sizeof frame);
    w.u8(request.readBack ? 1 : 0);
    w.u32(static_cast<std::uint32_t>(request.probes.size()));
    for (const auto& probe : request.probes) {
        w.u32(probe.width);
        w.u32(probe.height);
        w.raw(&probe.frame, sizeof probe.frame);
        w.u32(probe.limitMicros);
    }
    w.text(request.vertexSource);
    w.text(request.fragmentSource);
    return w.take();
}

Decoded<HelperRenderRequest> decodeRequest(std::span<const std::uint8_t> bytes)
{
    Reader r(bytes);
    HelperRenderRequest request;
    r.tag({kRequest});
    request.id = r.u64();
    request.width = r.u32();
    request.height = r.u32();
    if (r.good() && (request.width < 1 || request.width > kMaxSide || request.height < 1 || request.height > kMaxSide))
        r.malformed();
    const std::uint32_t inputCount = r.u32();
    if (r.good() && (inputCount < 1 || inputCount > kMaxInputs))
        r.malformed();
    request.inputs.clear();
    for (std::uint32_t i = 0; i < inputCount && r.good(); ++i) {
        std::array<float, 4> lanes{};
        for (float& lane : lanes)
            lane = r.f32();
        request.inputs.push_back(lanes);
    }
    const std::uint32_t frameCount = r.u32();
    if (r.good() && (frameCount < 1 || frameCount > 2))
        r.malformed();
    for (std::uint32_t i = 0; i < frameCount && r.good(); ++i) {
        KelUniformBlock frame;
        r.raw(&frame, sizeof frame);
        request.frames.push_back(frame);
    }
    const std::uint8_t readBack = r.u8();
    if (r.good() && readBack > 1)
        r.malformed();
    request.readBack = readBack == 1;
    const std::uint32_t probeCount = r.u32();
    if (r.good() && probeCount > kMaxProbes)
        r.malformed();
    for (std::uint32_t i = 0; i < probeCount && r.good(); ++i) {
        HelperProbe probe;
        probe.width = r.u32();
        probe.height = r.u32();
        if (r.good() && (probe.width < 1 || probe.width > kMaxSide || probe.height < 1 || probe.height > kMaxSide))
            r.malformed();
        r.raw(&probe.frame, sizeof probe.frame);
        probe.limitMicros = r.u32();
        request.probes.push_back(probe);
    }
    request.vertexSource = r.text(kMaxProgramText);
    request.fragmentSource = r.text(kMaxProgramText);
    return finish(r, std::move(request));
}

std::vector<std::uint8_t> encodeReply(const HelperRenderReply& reply)
{
    Writer w;
    w.tag(kReply);
    w.u64(reply.id);
    w.u8(static_cast<std::uint8_t>(reply.outcome));
    w.text(reply.message.size() > kMaxMessage ? reply.message.substr(0, kMaxMessage) : reply.message);
    const std::size_t probeCount = std::min<std::size_t>(reply.probeMicros.size(), kMaxProbes);
    w.u32(static_cast<std::uint32_t>(probeCount));
    for (std::size_t i = 0; i < probeCount; ++i)
        w.u32(reply.probeMicros[i]);
    if (reply.outcome == HelperRenderReply::Outcome::drawn && reply.pixels) {
        w.u32(reply.width);
        w.u32(reply.height);
        w.raw(reply.pixels->data(), reply.pixels->size());
    }
    return w.take();
}

Decoded<HelperRenderReply> decodeReply(std::span<const std::uint8_t> bytes, bool expectPixels)
{
    Reader r(bytes);
    HelperRenderReply reply;
    r.tag({kReply});
    reply.id = r.u64();
    const std::uint8_t outcome = r.u8();
    if (r.good() && outcome > 2)
        r.malformed();
    reply.outcome = static_cast<HelperRenderReply::Outcome>(outcome);
    reply.message = r.text(kMaxMessage);
    const std::uint32_t probeCount = r.u32();
    if (r.good() && probeCount > kMaxProbes)
        r.malformed();
    for (std::uint32_t i = 0; i < probeCount && r.good(); ++i)
        reply.probeMicros.push_back(r.u32());
    if (r.good() && expectPixels && reply.outcome == HelperRenderReply::Outcome::drawn) {
        reply.width = r.u32();
        reply.height = r.u32();
        if (r.good() && (reply.width < 1 || reply.width > kMaxSide || reply.height < 1 || reply.height > kMaxSide))
            r.malformed();
        const std::size_t size = std::size_t{reply.width} * reply.height * 4;
        if (r.have(size)) {
            reply.pixels.emplace(size);
            r.raw(reply.pixels->data(), size);
        }
    }
    return finish(r, std::move(reply));
}

}  // namespace kel::shaders::ShaderVetProtocol
