#pragma once

#include "shaders/helper/ProtocolCodec.h"
#include "shaders/translate/KelUniformBlock.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

// The byte format between a shader host (the helper program
// "kelvarin-shader-host") and the application. The host greets as the vet
// helper does (HelperGreeting); then the application sends programs,
// frame memory and frame requests, and the host answers each program and
// each frame in order. Integers are little-endian, nothing is padded. The
// frame memory's descriptor travels beside its message as SCM_RIGHTS.
namespace kel::shaders::ShaderHostProtocol {

constexpr std::size_t kMaxProgramText = 16u * 1024 * 1024;
constexpr std::size_t kMaxMessage = 65536;
constexpr std::uint32_t kMaxSide = 16384;
constexpr std::uint32_t kMaxInputs = 128;
constexpr std::uint32_t kMaxSlots = 4;

// Build this program; later frames draw with it. When it does not build,
// the host keeps the program it had if keepPrevious, else it has none.
struct Program {
    std::uint64_t generation = 0;
    bool keepPrevious = false;
    std::uint32_t inputCount = 1;
    // Where the user's code lies in the fragment text (GlslLineMap), so that
    // the compiler's log names the user's lines.
    std::uint32_t firstShaderLine = 1;
    std::uint32_t firstHostLine = 1;
    std::string vertexSource;
    std::string fragmentSource;
};

// The frame memory from now on: `slotCount` slots of `slotBytes` each, in the
// memory of the descriptor that comes with this message.
struct FrameMemory {
    std::uint32_t slotCount = 0;
    std::uint64_t slotBytes = 0;
};

// Draw one frame of width × height and write it into `slot` as BGRA, rows
// top first, width × 4 bytes a row.
struct Frame {
    std::uint64_t id = 0;
    std::uint32_t slot = 0;
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    KelUniformBlock uniforms{};
    std::vector<std::array<float, 4>> inputs{{0, 0, 0, 0}};
};

using Request = std::variant<Program, FrameMemory, Frame>;

struct Built {
    std::uint64_t generation = 0;
    bool ok = false;
    std::string message;  // the mapped compiler and linker log when not ok
};

struct FrameDone {
    enum class Outcome : std::uint8_t { drawn = 0, noProgram = 1, failed = 2 };
    std::uint64_t id = 0;
    Outcome outcome = Outcome::drawn;
    std::string message;
};

using Reply = std::variant<Built, FrameDone>;

std::vector<std::uint8_t> encodeRequest(const Request& request);
protocol::Decoded<Request> decodeRequest(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> encodeReply(const Reply& reply);
protocol::Decoded<Reply> decodeReply(std::span<const std::uint8_t> bytes);

}  // namespace kel::shaders::ShaderHostProtocol
