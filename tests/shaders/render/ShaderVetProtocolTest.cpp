/*
 * Tests the shader-vet wire format by encoding values and decoding the bytes back. sampleRequest
 * builds one request that sets many fields, and each test feeds its encoding, or a prefix or
 * altered copy of it, to the decoders. A decoder reports complete with the bytes consumed,
 * incomplete when a prefix may still grow into a message, or malformed when the bytes can never
 * form one. decodeHelperMessage reads the helper's stream one message at a time, telling built
 * notices from replies and rejecting requests and greetings.
 */
#include "shaders/vet/ShaderVetProtocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <variant>

namespace kel::shaders {
namespace {

using namespace ShaderVetProtocol;

HelperRenderRequest sampleRequest()
{
    HelperRenderRequest request;
    // Eight distinct bytes, so a swapped or dropped byte anywhere in the id shows in the
    // comparison below.
    request.id = 0x0102030405060708ULL;
    request.width = 8;
    request.height = 6;
    // Mixed lanes: a plain vector, a negative and a half, and one lane built from an integer's
    // bits that is checked again after decoding.
    request.inputs = {{1, 2, 3, 4}, {-1, 0.5f, 0, 0}, {std::bit_cast<float>(std::int32_t{-7}), 0, 0, 0}};
    KelUniformBlock a;
    a.time = 1.5f;
    a.frame = 3;
    a.resolution[0] = 640.5f;
    KelUniformBlock b;
    b.date[3] = 49530.25f;
    request.frames = {a, b};
    request.readBack = true;
    HelperProbe probe;
    probe.width = 60;
    probe.height = 34;
    probe.frame = a;
    probe.limitMicros = 4000;
    // The second probe keeps its defaults, which the decoder must accept as in range.
    request.probes = {probe, HelperProbe{}};
    request.vertexSource = "vertex text";
    // Length 9 keeps the NUL inside the string, so the round trip fails if the text is cut at its
    // first NUL.
    request.fragmentSource = std::string("frag\0ment", 9);
    return request;
}

TEST(ShaderVetProtocolTest, RequestsRepliesAndGreetingsSurviveARoundTrip)
{
    const HelperRenderRequest request = sampleRequest();
    const auto bytes = encodeRequest(request);
    const auto decoded = decodeRequest(bytes);
    ASSERT_EQ(decoded.status, DecodeStatus::complete);
    EXPECT_EQ(decoded.consumed, bytes.size());
    EXPECT_EQ(decoded.value.id, request.id);
    EXPECT_EQ(decoded.value.width, 8u);
    EXPECT_EQ(decoded.value.height, 6u);
    ASSERT_EQ(decoded.value.inputs.size(), 3u);
    // Lanes travel as bits: a long's NaN pattern arrives unchanged.
    EXPECT_EQ(std::bit_cast<std::int32_t>(decoded.value.inputs[2][0]), -7);
    EXPECT_EQ(decoded.value.inputs[1], request.inputs[1]);
    ASSERT_EQ(decoded.value.frames.size(), 2u);
    // A whole-block byte comparison, so fields the sample leaves at their defaults must survive as
    // well as the set ones.
    EXPECT_EQ(std::memcmp(&decoded.value.frames[0], &request.frames[0], sizeof(KelUniformBlock)), 0);
    EXPECT_EQ(std::memcmp(&decoded.value.frames[1], &request.frames[1], sizeof(KelUniformBlock)), 0);
    EXPECT_TRUE(decoded.value.readBack);
    ASSERT_EQ(decoded.value.probes.size(), 2u);
    EXPECT_EQ(decoded.value.probes[0].width, 60u);
    EXPECT_EQ(decoded.value.probes[0].height, 34u);
    EXPECT_EQ(decoded.value.probes[0].limitMicros, 4000u);
    EXPECT_EQ(std::memcmp(&decoded.value.probes[0].frame, &request.probes[0].frame, sizeof(KelUniformBlock)), 0);
    EXPECT_EQ(decoded.value.vertexSource, request.vertexSource);
    EXPECT_EQ(decoded.value.fragmentSource, request.fragmentSource);

    HelperRenderReply reply;
    reply.id = 42;
    reply.message = "ok";
    reply.probeMicros = {120, 3'000'000};
    reply.width = 2;
    reply.height = 1;
    reply.pixels = std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8};
    const auto replyBytes = encodeReply(reply);
    // The second argument is true in each call here whose reply carries pixels and false where it
    // carries none.
    const auto decodedReply = decodeReply(replyBytes, true);
    ASSERT_EQ(decodedReply.status, DecodeStatus::complete);
    EXPECT_EQ(decodedReply.value.id, 42u);
    // reply.outcome was never set, so its default must encode as drawn.
    EXPECT_EQ(decodedReply.value.outcome, HelperRenderReply::Outcome::drawn);
    EXPECT_EQ(decodedReply.value.message, "ok");
    EXPECT_EQ(decodedReply.value.probeMicros, reply.probeMicros);
    EXPECT_EQ(decodedReply.value.pixels, reply.pixels);

    const HelperHello hello{false, kVersion, "no EGL"};
    const auto helloDecoded = decodeHello(encodeHello(hello));
    ASSERT_EQ(helloDecoded.status, DecodeStatus::complete);
    EXPECT_EQ(helloDecoded.value, hello);
}

// The helper's output while it serves a request: a built notice, then the
// reply, read one message at a time from one buffer.
TEST(ShaderVetProtocolTest, TheHelpersMessagesAreToldApartInTheirStream)
{
    HelperRenderReply reply;
    reply.id = 7;
    reply.outcome = HelperRenderReply::Outcome::buildFailed;
    reply.message = "shader:3:5: error";
    // A built notice for id 7, then the reply for the same id, back to back in one buffer.
    std::vector<std::uint8_t> stream = encodeBuilt({7});
    const std::size_t builtSize = stream.size();
    const auto replyBytes = encodeReply(reply);
    stream.insert(stream.end(), replyBytes.begin(), replyBytes.end());

    // Every prefix of the notice, the empty one included, must ask for more bytes rather than
    // fail.
    for (std::size_t cut = 0; cut < builtSize; ++cut)
        ASSERT_EQ(decodeHelperMessage({stream.data(), cut}, false).status, DecodeStatus::incomplete) << cut;
    const auto first = decodeHelperMessage(stream, false);
    ASSERT_EQ(first.status, DecodeStatus::complete);
    // The decoder stops at the notice's end and leaves the reply's bytes for the next call.
    EXPECT_EQ(first.consumed, builtSize);
    ASSERT_TRUE(std::holds_alternative<HelperBuilt>(first.value));
    EXPECT_EQ(std::get<HelperBuilt>(first.value), HelperBuilt{7});

    const std::span<const std::uint8_t> rest(stream.data() + builtSize, stream.size() - builtSize);
    for (std::size_t cut = 0; cut < rest.size(); ++cut)
        ASSERT_EQ(decodeHelperMessage(rest.first(cut), false).status, DecodeStatus::incomplete) << cut;
    const auto second = decodeHelperMessage(rest, false);
    ASSERT_EQ(second.status, DecodeStatus::complete);
    EXPECT_EQ(second.consumed, rest.size());
    ASSERT_TRUE(std::holds_alternative<HelperRenderReply>(second.value));
    EXPECT_EQ(std::get<HelperRenderReply>(second.value).id, 7u);
    EXPECT_EQ(std::get<HelperRenderReply>(second.value).outcome, HelperRenderReply::Outcome::buildFailed);
    EXPECT_EQ(std::get<HelperRenderReply>(second.value).message, reply.message);

    // Neither a request nor a greeting is a message of the helper's stream.
    EXPECT_EQ(decodeHelperMessage(encodeRequest(sampleRequest()), false).status, DecodeStatus::malformed);
    EXPECT_EQ(decodeHelperMessage(encodeHello({true, kVersion, "llvmpipe"}), false).status, DecodeStatus::malformed);
}

TEST(ShaderVetProtocolTest, EveryTruncationIsIncomplete)
{
    const auto request = encodeRequest(sampleRequest());
    // Each prefix from zero bytes to one short of the whole must be incomplete, never malformed,
    // so a reader may keep waiting on a partial message.
    for (std::size_t cut = 0; cut < request.size(); ++cut)
        ASSERT_EQ(decodeRequest({request.data(), cut}).status, DecodeStatus::incomplete) << cut;
    HelperRenderReply reply;
    reply.width = 1;
    reply.height = 1;
    reply.pixels = std::vector<std::uint8_t>{1, 2, 3, 4};
    reply.probeMicros = {7};
    const auto replyBytes = encodeReply(reply);
    for (std::size_t cut = 0; cut < replyBytes.size(); ++cut)
        ASSERT_EQ(decodeReply({replyBytes.data(), cut}, true).status, DecodeStatus::incomplete) << cut;
}

TEST(ShaderVetProtocolTest, OutOfRangeFieldsAreMalformed)
{
    // Each case changes a fresh sample request; the encoder still writes it, and only the decoder
    // must refuse it.
    struct Case {
        const char* what;
        void (*change)(HelperRenderRequest&);
    };
    // As far as these cases show: zero or three frames fail where the sample's two pass, zero or
    // 129 inputs fail where 3 pass, width 0 or 5000 fails where 8 passes, and nine probes fail
    // where two pass.
    const Case cases[] = {
        {"text above 16 MiB", [](HelperRenderRequest& r) { r.fragmentSource.assign(kMaxProgramText + 1, 'x'); }},
        {"no frame", [](HelperRenderRequest& r) { r.frames.clear(); }},
        {"three frames", [](HelperRenderRequest& r) { r.frames.resize(3); }},
        {"no input", [](HelperRenderRequest& r) { r.inputs.clear(); }},
        {"129 inputs", [](HelperRenderRequest& r) { r.inputs.resize(129); }},
        {"width 0", [](HelperRenderRequest& r) { r.width = 0; }},
        {"width 5000", [](HelperRenderRequest& r) { r.width = 5000; }},
        {"nine probes", [](HelperRenderRequest& r) { r.probes.resize(9); }},
        {"probe height 0", [](HelperRenderRequest& r) { r.probes[0].height = 0; }},
    };
    for (const auto& c : cases) {
        HelperRenderRequest request = sampleRequest();
        c.change(request);
        EXPECT_EQ(decodeRequest(encodeRequest(request)).status, DecodeStatus::malformed) << c.what;
    }
    auto wrongTag = encodeRequest(sampleRequest());
    // One byte of the leading tag altered: a wrong tag is malformed, not incomplete.
    wrongTag[3] = 'X';
    EXPECT_EQ(decodeRequest(wrongTag).status, DecodeStatus::malformed);
    auto reply = encodeReply(HelperRenderReply{});
    reply[12] = 7;  // outcome
    EXPECT_EQ(decodeReply(reply, false).status, DecodeStatus::malformed);
    HelperRenderReply manyProbes;
    // kMaxProbes times make a count the encoder writes within range; only the count byte is raised
    // afterwards.
    manyProbes.probeMicros.assign(kMaxProbes, 1);
    auto probeBytes = encodeReply(manyProbes);
    // Only kMaxProbes times follow the raised count, so a decoder that waited for the missing one
    // would report incomplete; malformed means the count is refused before the times are read.
    probeBytes[17] = kMaxProbes + 1;  // after tag, id, outcome and the empty message
    EXPECT_EQ(decodeReply(probeBytes, false).status, DecodeStatus::malformed);
}

}  // namespace
}  // namespace kel::shaders
