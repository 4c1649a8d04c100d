/*
 * Turns the application's requests (a program to build, frame memory, a frame to draw) and the
 * host's replies (a build result, a finished frame) into byte messages and back. Each message
 * starts with a four-byte tag that picks the variant, then its fields in a fixed order, so each
 * decoder must read exactly what its encoder writes, in the same order. Decoders check every
 * bounded field against the header's limits and mark the reader malformed when one is out of
 * range. The value and the reader are then handed to protocol::finish.
 */
#include "shaders/host/ShaderHostProtocol.h"

#include <algorithm>

namespace kel::shaders::ShaderHostProtocol {

namespace {

using protocol::Decoded;
using protocol::DecodeStatus;
using protocol::finish;
using protocol::Reader;
using protocol::Writer;

constexpr char kProgram[4] = {'K', 'H', 'P', 'G'};
constexpr char kMemory[4] = {'K', 'H', 'M', 'M'};
constexpr char kFrame[4] = {'K', 'H', 'F', 'R'};
constexpr char kBuilt[4] = {'K', 'H', 'B', 'T'};
constexpr char kDone[4] = {'K', 'H', 'F', 'D'};

// Cuts a log to kMaxMessage bytes so it stays within the limit decodeReply reads a message with: a
// 70000-byte log goes out as its first 65536 bytes.
std::string clipped(const std::string& text)
{
    return text.size() > kMaxMessage ? text.substr(0, kMaxMessage) : text;
}

// Zero is refused, 16384 is allowed and 16385 is refused.
bool sideInRange(std::uint32_t side)
{
    return side >= 1 && side <= kMaxSide;
}

}  // namespace

std::vector<std::uint8_t> encodeRequest(const Request& request)
{
    Writer w;
    if (const auto* program = std::get_if<Program>(&request)) {
        w.tag(kProgram);
        w.u64(program->generation);
        w.u8(program->keepPrevious ? 1 : 0);
        w.u32(program->inputCount);
        w.u32(program->firstShaderLine);
        w.u32(program->firstHostLine);
        w.text(program->vertexSource);
        w.text(program->fragmentSource);
    } else if (const auto* memory = std::get_if<FrameMemory>(&request)) {
        w.tag(kMemory);
        w.u32(memory->slotCount);
        w.u64(memory->slotBytes);
    } else {
        const auto& frame = std::get<Frame>(request);
        w.tag(kFrame);
        w.u64(frame.id);
        w.u32(frame.slot);
        w.u32(frame.width);
        w.u32(frame.height);
        // The uniform block travels as the raw bytes of the struct, so both sides must share
        // KelUniformBlock's layout.
        w.raw(&frame.uniforms, sizeof frame.uniforms);
        // The count comes first, then four floats for each input: three inputs are 12 f32 values.
        w.u32(static_cast<std::uint32_t>(frame.inputs.size()));
        for (const auto& input : frame.inputs)
            for (float lane : input)
                w.f32(lane);
    }
    return w.take();
}

Decoded<Request> decodeRequest(std::span<const std::uint8_t> bytes)
{
    Reader r(bytes);
    // The tag's index in this list picks the case: 0 program, 1 frame memory, 2 frame.
    switch (r.tag({kProgram, kMemory, kFrame})) {
    case 0: {
        Program program;
        program.generation = r.u64();
        const std::uint8_t keep = r.u8();
        // Range checks run only while every read has succeeded, so a value read past the end is
        // never judged.
        if (r.good() && keep > 1)
            r.malformed();
        program.keepPrevious = keep == 1;
        program.inputCount = r.u32();
        if (r.good() && (program.inputCount < 1 || program.inputCount > kMaxInputs))
            r.malformed();
        program.firstShaderLine = r.u32();
        program.firstHostLine = r.u32();
        program.vertexSource = r.text(kMaxProgramText);
        program.fragmentSource = r.text(kMaxProgramText);
        return finish<Request>(r, std::move(program));
    }
    case 1: {
        FrameMemory memory;
        memory.slotCount = r.u32();
        memory.slotBytes = r.u64();
        // The largest slot is one full frame, 16384 × 16384 × 4 = 1073741824 bytes; the smallest
        // holds one BGRA pixel (4 bytes).
        const std::uint64_t largest = std::uint64_t{kMaxSide} * kMaxSide * 4;
        if (r.good() && (memory.slotCount < 1 || memory.slotCount > kMaxSlots || memory.slotBytes < 4 ||
                         memory.slotBytes > largest))
            r.malformed();
        return finish<Request>(r, memory);
    }
    case 2: {
        Frame frame;
        frame.id = r.u64();
        frame.slot = r.u32();
        frame.width = r.u32();
        frame.height = r.u32();
        // The slot is checked against kMaxSlots (0 to 3), not against the slot count of the frame
        // memory last sent.
        if (r.good() && (frame.slot >= kMaxSlots || !sideInRange(frame.width) || !sideInRange(frame.height)))
            r.malformed();
        r.raw(&frame.uniforms, sizeof frame.uniforms);
        const std::uint32_t inputCount = r.u32();
        if (r.good() && (inputCount < 1 || inputCount > kMaxInputs))
            r.malformed();
        // A Frame starts with one zero input, which would otherwise stay in front of the ones
        // read.
        frame.inputs.clear();
        // Stops at the first failed read, so a count of up to 128 over a short message does not
        // read on.
        for (std::uint32_t i = 0; i < inputCount && r.good(); ++i) {
            std::array<float, 4> lanes{};
            for (float& lane : lanes)
                lane = r.f32();
            frame.inputs.push_back(lanes);
        }
        return finish<Request>(r, std::move(frame));
    }
    default:
        return finish<Request>(r, Program{});
    }
}

std::vector<std::uint8_t> encodeReply(const Reply& reply)
{
    Writer w;
    if (const auto* built = std::get_if<Built>(&reply)) {
        w.tag(kBuilt);
        w.u64(built->generation);
        w.u8(built->ok ? 1 : 0);
        w.text(clipped(built->message));
    } else {
        const auto& done = std::get<FrameDone>(reply);
        w.tag(kDone);
        w.u64(done.id);
        w.u8(static_cast<std::uint8_t>(done.outcome));
        w.text(clipped(done.message));
    }
    return w.take();
}

Decoded<Reply> decodeReply(std::span<const std::uint8_t> bytes)
{
    Reader r(bytes);
    switch (r.tag({kBuilt, kDone})) {
    case 0: {
        Built built;
        built.generation = r.u64();
        const std::uint8_t ok = r.u8();
        if (r.good() && ok > 1)
            r.malformed();
        built.ok = ok == 1;
        // The same limit clipped keeps to when encoding.
        built.message = r.text(kMaxMessage);
        return finish<Reply>(r, std::move(built));
    }
    case 1: {
        FrameDone done;
        done.id = r.u64();
        const std::uint8_t outcome = r.u8();
        // Only 0, 1 and 2, which are drawn, noProgram and failed, are accepted.
        if (r.good() && outcome > 2)
            r.malformed();
        done.outcome = static_cast<FrameDone::Outcome>(outcome);
        done.message = r.text(kMaxMessage);
        return finish<Reply>(r, std::move(done));
    }
    default:
        return finish<Reply>(r, Built{});
    }
}

}  // namespace kel::shaders::ShaderHostProtocol
