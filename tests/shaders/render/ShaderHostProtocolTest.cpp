/*
 * Checks the host protocol's codecs: each request and reply decodes from its own encoding,
 * re-encodes to the same bytes, and reports incomplete on shorter prefixes, while fields outside
 * the protocol's limits and an unknown message kind decode as malformed.
 */
#include "shaders/host/ShaderHostProtocol.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>

namespace kel::shaders {
namespace {

using namespace ShaderHostProtocol;
using protocol::DecodeStatus;

TEST(ShaderHostProtocolTest, EveryMessageSurvivesARoundTripAndIsIncompleteWhenCut)
{
    Program program;
    // Every byte differs, so a field written in the wrong order or width would not re-encode to
    // the same bytes.
    program.generation = 0x0102030405060708ULL;
    program.keepPrevious = true;
    program.inputCount = 3;
    program.firstShaderLine = 40;
    program.firstHostLine = 52;
    program.vertexSource = "vertex";
    // The length constructor keeps the embedded NUL, so the source must travel by its length
    // rather than as a C string.
    program.fragmentSource = std::string("frag\0ment", 9);
    Frame frame;
    frame.id = 7;
    frame.slot = 2;
    frame.width = 1920;
    frame.height = 1080;
    frame.uniforms.time = 4.5f;
    frame.uniforms.frame = 135;
    frame.inputs = {{1, 2, 3, 4}, {std::bit_cast<float>(std::int32_t{-7}), 0, 0, 0}};
    const std::vector<Request> requests = {program, FrameMemory{3, 8294400}, frame};
    for (const auto& request : requests) {
        const auto bytes = encodeRequest(request);
        const auto decoded = decodeRequest(bytes);
        ASSERT_EQ(decoded.status, DecodeStatus::complete);
        EXPECT_EQ(decoded.consumed, bytes.size());
        EXPECT_EQ(encodeRequest(decoded.value), bytes);
        // Prefixes of 0, 7, 14 and so on bytes, each short of the whole message.
        for (std::size_t cut = 0; cut < bytes.size(); cut += 7)
            EXPECT_EQ(decodeRequest(std::span(bytes).first(cut)).status, DecodeStatus::incomplete) << cut;
    }
    const auto decodedFrame = std::get<Frame>(decodeRequest(encodeRequest(frame)).value);
    // NaN compares unequal to itself, so the long's bits are compared as an integer.
    EXPECT_EQ(std::bit_cast<std::int32_t>(decodedFrame.inputs[1][0]), -7);
    // memcmp also covers the block's padding fields, which must survive the trip byte for byte.
    EXPECT_EQ(std::memcmp(&decodedFrame.uniforms, &frame.uniforms, sizeof frame.uniforms), 0);

    const std::vector<Reply> replies = {Built{9, false, "shader:3: error"}, Built{10, true, ""},
                                        FrameDone{7, FrameDone::Outcome::failed, "the draw failed"}};
    for (const auto& reply : replies) {
        const auto bytes = encodeReply(reply);
        const auto decoded = decodeReply(bytes);
        ASSERT_EQ(decoded.status, DecodeStatus::complete);
        EXPECT_EQ(encodeReply(decoded.value), bytes);
    }
}

// What a host or the application must never act on.
TEST(ShaderHostProtocolTest, OutOfRangeFieldsAreMalformed)
{
    const auto malformed = [](Request request) {
        return decodeRequest(encodeRequest(request)).status == DecodeStatus::malformed;
    };
    Frame frame;
    // Slots run from 0 to kMaxSlots - 1, so kMaxSlots itself is out of range.
    frame.slot = kMaxSlots;
    EXPECT_TRUE(malformed(frame));
    frame = {};
    frame.width = kMaxSide + 1;
    EXPECT_TRUE(malformed(frame));
    frame = {};
    frame.inputs.assign(kMaxInputs + 1, {0, 0, 0, 0});
    EXPECT_TRUE(malformed(frame));
    // A frame memory request needs between 1 and kMaxSlots slots and a size no larger than
    // kMaxSide times kMaxSide times four.
    EXPECT_TRUE(malformed(FrameMemory{0, 4096}));
    EXPECT_TRUE(malformed(FrameMemory{kMaxSlots + 1, 4096}));
    EXPECT_TRUE(malformed(FrameMemory{3, std::uint64_t{kMaxSide} * kMaxSide * 4 + 1}));
    Program program;
    // A program declaring zero inputs is malformed.
    program.inputCount = 0;
    EXPECT_TRUE(malformed(program));
    // An eight-byte message whose kind matches no request or reply is malformed in either
    // direction.
    const std::vector<std::uint8_t> unknown = {'K', 'H', 'X', 'X', 0, 0, 0, 0};
    EXPECT_EQ(decodeRequest(unknown).status, DecodeStatus::malformed);
    EXPECT_EQ(decodeReply(unknown).status, DecodeStatus::malformed);
}

}  // namespace
}  // namespace kel::shaders
