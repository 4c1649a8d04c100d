/*
 * Encodes and decodes the binary messages between the shader vetting helper and its caller: a
 * render request, a reply, and a notice that a program was built. Each message starts with its own
 * four-byte tag and writes its fields in a fixed order through the codec's Writer, and the
 * matching decoder reads them back in the same order with Reader. Decoders check every count and
 * size against the protocol's limits, mark the reader malformed at the first breach, and stop
 * their loops once it fails. finish then turns the reader's state and the value into a Decoded
 * result.
 */
#include "shaders/vet/ShaderVetProtocol.h"

#include "shaders/helper/ProtocolCodec.h"

#include <algorithm>
#include <cstring>

namespace kel::shaders::ShaderVetProtocol {

namespace {

using protocol::Reader;
using protocol::Writer;
using protocol::finish;

constexpr char kRequest[4] = {'K', 'V', 'R', 'Q'};
constexpr char kReply[4] = {'K', 'V', 'R', 'S'};
constexpr char kBuilt[4] = {'K', 'V', 'B', 'T'};

}  // namespace

std::vector<std::uint8_t> encodeRequest(const HelperRenderRequest& request)
{
    Writer w;
    w.tag(kRequest);
    w.u64(request.id);
    w.u32(request.width);
    w.u32(request.height);
    // Each input is written as four floats after the count.
    w.u32(static_cast<std::uint32_t>(request.inputs.size()));
    for (const auto& input : request.inputs)
        for (float lane : input)
            w.f32(lane);
    w.u32(static_cast<std::uint32_t>(request.frames.size()));
    // Frames and probe frames go as the struct's raw bytes, so both sides need the same
    // KelUniformBlock layout.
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
    // The two sources come last; the decoder reads each with a limit of kMaxProgramText.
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
    // Checks run only while the reader is good, so values read after a failure are not judged.
    if (r.good() && (request.width < 1 || request.width > kMaxSide || request.height < 1 || request.height > kMaxSide))
        r.malformed();
    const std::uint32_t inputCount = r.u32();
    // At least one input is required; an empty list is malformed.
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
    // Only one or two frames are accepted.
    if (r.good() && (frameCount < 1 || frameCount > 2))
        r.malformed();
    for (std::uint32_t i = 0; i < frameCount && r.good(); ++i) {
        KelUniformBlock frame;
        r.raw(&frame, sizeof frame);
        request.frames.push_back(frame);
    }
    const std::uint8_t readBack = r.u8();
    // Only 0 and 1 are valid; a 2 is malformed rather than read as true.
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
    // Truncated to kMaxMessage, so the decoder's limit accepts the message.
    w.text(reply.message.size() > kMaxMessage ? reply.message.substr(0, kMaxMessage) : reply.message);
    // Probe times beyond kMaxProbes are dropped: with 10 times and a limit of 8, only the first 8
    // are written.
    const std::size_t probeCount = std::min<std::size_t>(reply.probeMicros.size(), kMaxProbes);
    w.u32(static_cast<std::uint32_t>(probeCount));
    for (std::size_t i = 0; i < probeCount; ++i)
        w.u32(reply.probeMicros[i]);
    // Pixels follow only for a drawn reply that has them.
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
    // Three outcomes, 0 to 2, are valid.
    if (r.good() && outcome > 2)
        r.malformed();
    reply.outcome = static_cast<HelperRenderReply::Outcome>(outcome);
    reply.message = r.text(kMaxMessage);
    const std::uint32_t probeCount = r.u32();
    if (r.good() && probeCount > kMaxProbes)
        r.malformed();
    for (std::uint32_t i = 0; i < probeCount && r.good(); ++i)
        reply.probeMicros.push_back(r.u32());
    // expectPixels tells whether this reply carries pixels; without it, a drawn reply ends after
    // the probe times.
    if (r.good() && expectPixels && reply.outcome == HelperRenderReply::Outcome::drawn) {
        reply.width = r.u32();
        reply.height = r.u32();
        if (r.good() && (reply.width < 1 || reply.width > kMaxSide || reply.height < 1 || reply.height > kMaxSide))
            r.malformed();
        // Four bytes per pixel, computed in size_t; 640 by 360, for example, needs 921,600 bytes.
        const std::size_t size = std::size_t{reply.width} * reply.height * 4;
        // The buffer is allocated only when that many bytes remain.
        if (r.have(size)) {
            reply.pixels.emplace(size);
            r.raw(reply.pixels->data(), size);
        }
    }
    return finish(r, std::move(reply));
}

std::vector<std::uint8_t> encodeBuilt(const HelperBuilt& built)
{
    Writer w;
    w.tag(kBuilt);
    w.u64(built.id);
    return w.take();
}

Decoded<HelperMessage> decodeHelperMessage(std::span<const std::uint8_t> bytes, bool expectPixels)
{
    Reader r(bytes);
    // tag returns the index of the matching tag in this list, so 1 is the reply.
    const int tag = r.tag({kBuilt, kReply});
    if (tag == 1) {
        // decodeReply starts again from the first byte and reads the tag itself.
        auto reply = decodeReply(bytes, expectPixels);
        return {reply.status, HelperMessage(std::move(reply.value)), reply.consumed};
    }
    // Otherwise the bytes are read as a built notice, which carries only the id.
    HelperBuilt built;
    built.id = r.u64();
    return finish(r, HelperMessage(built));
}

}  // namespace kel::shaders::ShaderVetProtocol
