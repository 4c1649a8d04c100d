#include "shaders/vet/helper/VetHelperLoop.h"

#include "platform/PixelBuffer.h"
#include "platform/gfx/GlContext.h"
#include "platform/gfx/Renderer.h"
#include "shaders/gl/GlShaderGpu.h"
#include "shaders/helper/WriteAll.h"
#include "shaders/vet/VetFrameCost.h"

#include <epoxy/gl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <cstring>

namespace kel::shaders {

VetHelperLoop::VetHelperLoop(gfx::GlContext& context)
    : m_context(context)
    , m_device(std::make_shared<GlShaderGpu>(context))
    , m_renderer(std::make_unique<gfx::Renderer>(context))
{
}

VetHelperLoop::~VetHelperLoop() = default;

HelperRenderReply VetHelperLoop::serve(const HelperRenderRequest& request, const std::function<void()>& built)
{
    HelperRenderReply reply;
    reply.id = request.id;
    GlslProgram program;
    program.vertexSource = request.vertexSource;
    program.fragmentSource = request.fragmentSource;
    program.inputCount = static_cast<int>(request.inputs.size());
    auto compiled = m_device->compile(program);
    if (auto* log = std::get_if<std::string>(&compiled)) {
        reply.outcome = HelperRenderReply::Outcome::buildFailed;
        reply.message = *log;
        return reply;
    }
    const auto& pipeline = std::get<std::shared_ptr<const ShaderPipeline>>(compiled);
    auto targets = m_device->makeTargets(static_cast<int>(request.width), static_cast<int>(request.height), 1);
    if (targets.empty()) {
        reply.outcome = HelperRenderReply::Outcome::drawFailed;
        reply.message = "no render target of that size";
        return reply;
    }
    // The software renderer turns the program into its own code at the first
    // draw, which takes seconds for a long program; a draw with the
    // rasteriser discarding everything does that without running the program
    // for any pixel, so the build is over before the program draws.
    glEnable(GL_RASTERIZER_DISCARD);
    const KelUniformBlock anyFrame = request.frames.empty() ? KelUniformBlock{} : request.frames.front();
    const auto generated = m_device->draw(*pipeline, *targets.front(), anyFrame, request.inputs);
    glFinish();
    glDisable(GL_RASTERIZER_DISCARD);
    if (generated != ShaderGpu::DrawResult::completed) {
        reply.outcome = HelperRenderReply::Outcome::drawFailed;
        reply.message = "the draw failed";
        return reply;
    }
    if (built)
        built();
    for (const auto& frame : request.frames) {
        if (m_device->draw(*pipeline, *targets.front(), frame, request.inputs) != ShaderGpu::DrawResult::completed) {
            reply.outcome = HelperRenderReply::Outcome::drawFailed;
            reply.message = "the draw failed";
            return reply;
        }
    }
    glFinish();
    if (!request.readBack && !serveProbes(*pipeline, request, reply))
        return reply;
    if (request.readBack) {
        auto buffer = PixelBuffer::make(PixelFormat::bgra8, static_cast<int>(request.width),
                                        static_cast<int>(request.height));
        const gfx::Rect bounds{0, 0, static_cast<double>(request.width), static_cast<double>(request.height)};
        if (!buffer || !m_renderer->readBGRA(m_device->image(*targets.front()), bounds, *buffer)) {
            reply.outcome = HelperRenderReply::Outcome::drawFailed;
            reply.message = "the frame could not be read back";
            return reply;
        }
        reply.width = request.width;
        reply.height = request.height;
        std::vector<std::uint8_t> pixels(std::size_t{request.width} * request.height * 4);
        for (std::uint32_t y = 0; y < request.height; ++y)
            std::memcpy(pixels.data() + std::size_t{y} * request.width * 4, buffer->row(static_cast<int>(y)),
                        std::size_t{request.width} * 4);
        reply.pixels = std::move(pixels);
    }
    return reply;
}

bool VetHelperLoop::serveProbes(const ShaderPipeline& pipeline, const HelperRenderRequest& request,
                                HelperRenderReply& reply)
{
    // CPU time of this thread, which the renderer draws on (the helper runs
    // without rasteriser threads): the work the program costs, not how long
    // a busy machine made it wait, nor what the renderer's other threads do
    // meanwhile (its shader cache compresses and writes a compiled program
    // on a thread of its own, which landed in later probes and made a
    // trivial shader look as dear as a second a frame).
    const auto cpuMicros = [] {
        timespec now{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<long long>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
    };
    for (const auto& probe : request.probes) {
        auto targets = m_device->makeTargets(static_cast<int>(probe.width), static_cast<int>(probe.height), 1);
        if (targets.empty()) {
            reply.outcome = HelperRenderReply::Outcome::drawFailed;
            reply.message = "no render target of that size";
            return false;
        }
        // Targets are made and cleared before the clock starts, so that only
        // the program's own work is measured.
        glFinish();
        const auto counted = VetFrameCost::leastOfDraws(probe.limitMicros, [&]() -> long long {
            const long long start = cpuMicros();
            if (m_device->draw(pipeline, *targets.front(), probe.frame, request.inputs) !=
                ShaderGpu::DrawResult::completed)
                return -1;
            glFinish();
            return cpuMicros() - start;
        });
        if (!counted) {
            reply.outcome = HelperRenderReply::Outcome::drawFailed;
            reply.message = "the draw failed";
            return false;
        }
        const long long micros = *counted;
        const auto clamped = static_cast<std::uint32_t>(std::clamp<long long>(micros, 0, 0xffffffffLL));
        reply.probeMicros.push_back(clamped);
        if (clamped > probe.limitMicros)
            break;
    }
    return true;
}

int VetHelperLoop::run(int input, int output)
{
    std::vector<std::uint8_t> buffer;
    std::uint8_t chunk[65536];
    for (;;) {
        const auto decoded = ShaderVetProtocol::decodeRequest(buffer);
        if (decoded.status == ShaderVetProtocol::DecodeStatus::malformed)
            return 2;
        if (decoded.status == ShaderVetProtocol::DecodeStatus::complete) {
            buffer.erase(buffer.begin(), buffer.begin() + static_cast<long>(decoded.consumed));
            bool written = true;
            const HelperRenderReply reply = serve(decoded.value, [&] {
                written = writeAll(output, ShaderVetProtocol::encodeBuilt({decoded.value.id}));
            });
            if (!written || !writeAll(output, ShaderVetProtocol::encodeReply(reply)))
                return 1;
            m_context.runDeferredDeletions();
            continue;
        }
        const ssize_t got = ::read(input, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return buffer.empty() ? 0 : 2;
        buffer.insert(buffer.end(), chunk, chunk + got);
    }
}

}  // namespace kel::shaders
