#pragma once

#include "shaders/host/ShaderHostProtocol.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

namespace kel {
class WritablePixelBuffer;
}

namespace kel::gfx {
class GlContext;
class Renderer;
}  // namespace kel::gfx

namespace kel::shaders {

class GlShaderGpu;
class ShaderPipeline;
class ShaderTarget;

// A shader host's work: reads programs, frame memory and frame requests from
// its socket, draws each frame with the device code the vet uses, writes it
// into the requested slot of the shared frame memory and answers. Runs on
// the thread where the context is current; one program at a time.
class ShaderHostLoop {
public:
    explicit ShaderHostLoop(gfx::GlContext& context);
    ~ShaderHostLoop();
    ShaderHostLoop(const ShaderHostLoop&) = delete;
    ShaderHostLoop& operator=(const ShaderHostLoop&) = delete;

    // Serves until end of input (0) or a request that does not decode or
    // lacks its descriptor (2); 1 when an answer cannot be written.
    int run(int socket);

    // One request handled, for tests without a socket: the answer, if the
    // request has one. A FrameMemory request takes `memoryFd` (owned).
    std::optional<ShaderHostProtocol::Reply> handle(const ShaderHostProtocol::Request& request, int memoryFd = -1);

private:
    struct Mapping;

    ShaderHostProtocol::Built build(const ShaderHostProtocol::Program& program);
    ShaderHostProtocol::FrameDone draw(const ShaderHostProtocol::Frame& frame);
    bool map(const ShaderHostProtocol::FrameMemory& memory, int fd);

    gfx::GlContext& m_context;
    std::shared_ptr<GlShaderGpu> m_device;
    std::unique_ptr<gfx::Renderer> m_renderer;
    std::shared_ptr<const ShaderPipeline> m_pipeline;
    std::shared_ptr<ShaderTarget> m_target;
    std::unique_ptr<WritablePixelBuffer> m_readback;
    std::unique_ptr<Mapping> m_mapping;
    std::deque<int> m_receivedFds;
};

}  // namespace kel::shaders
