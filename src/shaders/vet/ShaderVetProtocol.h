#pragma once

#include "shaders/helper/HelperGreeting.h"
#include "shaders/helper/ProtocolCodec.h"
#include "shaders/translate/KelUniformBlock.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

// The byte format between the vet service and its helper process: the
// greeting every helper program starts with (HelperGreeting), render
// requests, the notice that a request's program is built and the request's
// reply. Integers are little-endian, nothing is padded, texts carry their
// length in front. Pure functions; decoding tells a message that is not
// complete yet (read more) from one that can never be valid.
namespace kel::shaders::ShaderVetProtocol {

constexpr std::uint32_t kVersion = HelperGreeting::kVersion;
constexpr std::size_t kMaxProgramText = 16u * 1024 * 1024;
constexpr std::size_t kMaxMessage = 65536;
constexpr std::uint32_t kMaxSide = 4096;
constexpr std::uint32_t kMaxInputs = 128;
constexpr std::uint32_t kMaxProbes = 8;

using HelperHello = HelperGreeting::Hello;

}  // namespace kel::shaders::ShaderVetProtocol

namespace kel::shaders {

// One timed draw of a vet: a frame into a target of its own, from the draw
// call to glFinish. The helper draws no further probe once one took longer
// than its limit, so that a program far over its frame budget costs the
// helper little more than the probe that showed it.
struct HelperProbe {
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    KelUniformBlock frame{};
    std::uint32_t limitMicros = 0;
};

// Draw these frames of a program in order into one target of width × height
// and, when asked, send the last frame's pixels back; then the probes, in
// order.
struct HelperRenderRequest {
    std::uint64_t id = 0;
    std::uint32_t width = 64;
    std::uint32_t height = 36;
    std::vector<std::array<float, 4>> inputs{{0, 0, 0, 0}};
    std::vector<KelUniformBlock> frames;
    bool readBack = false;
    std::vector<HelperProbe> probes;
    std::string vertexSource;
    std::string fragmentSource;
};

struct HelperRenderReply {
    enum class Outcome : std::uint8_t { drawn = 0, buildFailed = 1, drawFailed = 2 };
    std::uint64_t id = 0;
    Outcome outcome = Outcome::drawn;
    std::string message;
    // The time of each probe drawn, in request order; fewer than asked when
    // one ran over its limit.
    std::vector<std::uint32_t> probeMicros;
    // With a drawn request that asked for them: BGRA, rows top first.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::optional<std::vector<std::uint8_t>> pixels;
};

// Sent while a request is served, before its reply, once its program is
// built: compiled, linked and turned into the renderer's own code. What the
// helper does after it is drawing, so a request that runs out of time
// without it was still being built. Not sent when the build fails (the reply
// says so).
struct HelperBuilt {
    std::uint64_t id = 0;
    friend bool operator==(const HelperBuilt&, const HelperBuilt&) = default;
};

// What the helper sends while it serves a request: at most one HelperBuilt,
// then the reply.
using HelperMessage = std::variant<HelperBuilt, HelperRenderReply>;

}  // namespace kel::shaders

namespace kel::shaders::ShaderVetProtocol {

using protocol::DecodeStatus;
using protocol::Decoded;

using HelperGreeting::decodeHello;
using HelperGreeting::encodeHello;

std::vector<std::uint8_t> encodeRequest(const HelperRenderRequest& request);
Decoded<HelperRenderRequest> decodeRequest(std::span<const std::uint8_t> bytes);

// A reply carries pixels only when it has them; `readBack` of the request
// decides whether the decoder expects them.
std::vector<std::uint8_t> encodeReply(const HelperRenderReply& reply);
Decoded<HelperRenderReply> decodeReply(std::span<const std::uint8_t> bytes, bool expectPixels);

std::vector<std::uint8_t> encodeBuilt(const HelperBuilt& built);
// The next message of the helper's output, a built notice or a reply.
Decoded<HelperMessage> decodeHelperMessage(std::span<const std::uint8_t> bytes, bool expectPixels);

}  // namespace kel::shaders::ShaderVetProtocol
