#pragma once

#include "shaders/vet/ShaderVetProtocol.h"

#include <functional>
#include <memory>

namespace kel::gfx {
class GlContext;
class Renderer;
}  // namespace kel::gfx

namespace kel::shaders {

class GlShaderGpu;
class ShaderPipeline;

// The helper's work: reads render requests from one descriptor, draws them
// with the same device code that layers use, and writes replies to another.
// Runs on the thread where the context is current.
class VetHelperLoop {
public:
    explicit VetHelperLoop(gfx::GlContext& context);
    ~VetHelperLoop();

    // Serves requests until end of input (0) or a request that does not
    // decode (2); 1 when a reply cannot be written.
    int run(int input, int output);
    // One request drawn and answered (for tests of the loop without pipes).
    // `built` is called once the program is built, before anything is drawn
    // with it (not when the build fails).
    HelperRenderReply serve(const HelperRenderRequest& request, const std::function<void()>& built = {});

private:
    // Draws the request's probes, timing each; false (with the reply's
    // outcome set) when one cannot be drawn.
    bool serveProbes(const ShaderPipeline& pipeline, const HelperRenderRequest& request, HelperRenderReply& reply);

    gfx::GlContext& m_context;
    std::shared_ptr<GlShaderGpu> m_device;
    std::unique_ptr<gfx::Renderer> m_renderer;
};

}  // namespace kel::shaders
