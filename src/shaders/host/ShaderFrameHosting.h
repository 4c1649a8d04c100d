#pragma once

#include "shaders/translate/GlslProgram.h"
#include "shaders/translate/KelUniformBlock.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kel {
class PixelBuffer;
}

namespace kel::shaders {

// One frame asked of a host: its size in pixels, its uniform block and its
// input values packed one vec4 per input.
struct ShaderHostFrameRequest {
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    KelUniformBlock uniforms{};
    std::vector<std::array<float, 4>> inputs{{0, 0, 0, 0}};
};

// What a channel reports to its source, in the order it happened.
struct ShaderHostEvent {
    enum class Kind {
        built,    // a program was built (ok) or refused by the compiler (message: its log)
        frame,    // a frame was drawn: pixels (BGRA, rows top first)
        noFrame,  // a frame was not drawn: the host has no program, or the draw failed (message)
        stopped,  // the host was ended or died (message: what the operator is told)
        notice,   // the host is starved, or draws again after it was (message: what the operator is told)
    };
    Kind kind = Kind::frame;
    std::uint64_t generation = 0;  // built: the program's
    std::uint64_t requestId = 0;   // frame, noFrame: the request's
    bool ok = false;               // built
    std::string message;
    std::shared_ptr<const PixelBuffer> pixels;
    // frame: the wall time from when the host could start it (asked, or
    // its previous frame done) to its answer.
    std::chrono::nanoseconds took{0};
};

// The way from one shader source to the process that draws its frames.
// Nothing here blocks: programs and requests are queued for the host, and
// what it answers is collected until the source takes it. A host that
// overruns or dies reports `stopped` once and draws nothing until the next
// program starts another.
class ShaderFrameChannel {
public:
    // Frames a source may have asked and not yet had answered.
    static constexpr int kFramesAhead = 2;

    virtual ~ShaderFrameChannel() = default;
    // Any thread. Frames asked after it draw with this program once it has
    // built; when it does not build, the host keeps the program it had if
    // `keepPrevious`, else it has none. Starts a host when none runs.
    virtual void setProgram(const GlslProgram& program, std::uint64_t generation, bool keepPrevious) = 0;
    // Any thread. Ends the host at once; what was asked and not yet taken
    // is dropped.
    virtual void end() = 0;
    // The thread that renders the source. Asks for one more frame, which the
    // host draws as soon as it has answered those asked before; none while
    // kFramesAhead frames are unanswered, while no frame memory is free,
    // before a program was sent, or once the host was stopped. Returns the
    // request's id.
    virtual std::optional<std::uint64_t> requestFrame(ShaderHostFrameRequest request) = 0;
    // The thread that renders the source: the events since the last call.
    virtual std::vector<ShaderHostEvent> takeEvents() = 0;
};

// Gives each shader source a channel of its own. Thread-safe.
class ShaderFrameHosting {
public:
    virtual ~ShaderFrameHosting() = default;
    virtual std::shared_ptr<ShaderFrameChannel> open() = 0;
};

}  // namespace kel::shaders
