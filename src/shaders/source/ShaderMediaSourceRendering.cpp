// The render side of ShaderMediaSource: one frame per call on the thread
// that renders the source, with its GL context current.

#include "shaders/source/ShaderMediaSource.h"

#include "shaders/render/ShaderFrameValues.h"

#include <cassert>
#include <cmath>

namespace kel::shaders {

namespace {

// Clears the flag that keeps a second thread out, however the frame ends.
struct RenderingFlag {
    std::atomic<bool>& flag;
    ~RenderingFlag() { flag.store(false); }
};

}  // namespace

gfx::Image ShaderMediaSource::renderFrame(double time, double width, double height) noexcept
{
    if (m_rendering.exchange(true)) {
        // One thread renders a source at a time; the engine guarantees it.
        assert(!"ShaderMediaSource rendered by two threads at once");
        if (!m_loggedReentry.exchange(true))
            m_logger->error("A shader source was rendered by two threads at once; the second frame gives nothing");
        return {};
    }
    RenderingFlag flag{m_rendering};
    try {
        return renderLocked(time, width, height);
    } catch (const std::exception& exception) {
        if (!m_loggedException) {
            m_loggedException = true;
            m_logger->error("Shader frame failed unexpectedly: {}", exception.what());
        }
    } catch (...) {
        if (!m_loggedException) {
            m_loggedException = true;
            m_logger->error("Shader frame failed unexpectedly");
        }
    }
    return {};
}

gfx::Image ShaderMediaSource::renderLocked(double time, double width, double height)
{
    FrameCopy copy;
    {
        std::lock_guard lock(m_stateLock);
        copy.program = m_program;
        copy.sourceVersion = m_sourceVersion;
        copy.resetVersion = m_resetVersion;
        copy.isConfigured = m_isConfigured;
        copy.inputValues = m_inputValues;
        copy.eventCounts = m_eventCounts;
        copy.vetTicket = m_vetTicket;
    }

    if (copy.resetVersion != m_appliedResetVersion) {
        m_pipelineState.reset();
        m_builtVersion = kNone;
        m_compiledVersion = kNone;
        m_startHostTime.reset();
        m_lastHostTime.reset();
        m_frameIndex = 0;
        m_activeInputs.clear();
        m_activeValues.assign(1, {0, 0, 0, 0});
        m_appliedResetVersion = copy.resetVersion;
    }

    // A NaN fails both comparisons, so it counts as below 1.
    if (!copy.isConfigured || !(width >= 1) || !(height >= 1) || !std::isfinite(width) || !std::isfinite(height))
        return {};

    const std::shared_ptr<ShaderGpu> gpu = m_options.device();
    if (!gpu) {
        if (!m_loggedNoDevice) {
            m_loggedNoDevice = true;
            m_logger->error("No GL context available for shader rendering");
        }
        return {};
    }
    m_loggedNoDevice = false;
    if (gpu != m_device.lock()) {
        // Another context is current, or ours is gone: rebuild there with
        // the clock kept; nothing made on the old context is used again.
        if (m_hadDevice)
            m_logger->info("Shader source moved to another GL context; rebuilding its pipeline there");
        m_device = gpu;
        m_hadDevice = true;
        m_pipelineState.reset();
        m_targetTextures.clear();
        m_targetIndex = 0;
        m_builtVersion = kNone;
        m_compiledVersion = kNone;
        m_builtSize = {0, 0};
    }

    preparePipeline(*gpu, copy.program, copy.sourceVersion, width, height, copy.vetTicket);
    if (!m_pipelineState || m_targetTextures.empty())
        return {};

    const std::shared_ptr<ShaderTarget> target = m_targetTextures[static_cast<std::size_t>(m_targetIndex)];
    m_targetIndex = (m_targetIndex + 1) % static_cast<int>(m_targetTextures.size());

    if (!m_startHostTime)
        m_startHostTime = time;
    const double last = m_lastHostTime.value_or(time);
    const KelUniformBlock uniforms =
        makeUniformBlock(time - *m_startHostTime, time - last, m_frameIndex, width, height, m_options.wallClock());

    const bool currentProgram = m_compiledVersion == copy.sourceVersion;
    if (currentProgram) {
        applyValuesVerdict(copy);
        m_activeValues = packInputValues(m_activeInputs, m_vettedValues, copy.eventCounts);
    }

    switch (gpu->draw(*m_pipelineState, *target, uniforms, m_activeValues)) {
    case ShaderGpu::DrawResult::notDrawn: {
        const std::pair<int, int> size{target->width(), target->height()};
        if (m_loggedNotDrawnSize != size) {
            m_loggedNotDrawnSize = size;
            m_logger->error("Shader frame of {} x {} was not drawn: its framebuffer is not complete", size.first,
                            size.second);
        }
        return {};
    }
    case ShaderGpu::DrawResult::failed:
        publishCompileError(std::string(kGpuFailureMessage), copy.sourceVersion);
        return {};
    case ShaderGpu::DrawResult::completed:
        break;
    }

    m_frameIndex = static_cast<std::int32_t>(static_cast<std::uint32_t>(m_frameIndex) + 1u);
    m_lastHostTime = time;

    if (currentProgram) {
        std::lock_guard lock(m_stateLock);
        if (m_sourceVersion == copy.sourceVersion) {
            for (const auto& input : m_activeInputs) {
                if (input.kind != ISFDocument::Input::Kind::event)
                    continue;
                const auto copied = copy.eventCounts.find(input.name);
                if (copied == copy.eventCounts.end() || copied->second <= 0)
                    continue;
                auto& live = m_eventCounts[input.name];
                live = std::max<std::int64_t>(live - 1, 0);
            }
        }
    }
    for (std::size_t i = 0; i < m_activeInputs.size() && i < m_activeValues.size(); ++i)
        if (m_activeInputs[i].kind == ISFDocument::Input::Kind::event)
            m_activeValues[i] = {0, 0, 0, 0};

    return gpu->image(*target);
}

void ShaderMediaSource::applyValuesVerdict(const FrameCopy& copy)
{
    const VetVerdict verdict = copy.vetTicket ? copy.vetTicket->verdict() : VetVerdict::passed();
    switch (verdict.status) {
    case VetVerdict::Status::pending:
        break;
    case VetVerdict::Status::passed:
        m_vettedValues = copy.inputValues;
        if (m_valuesRefused) {
            m_valuesRefused = false;
            publishCompileError(std::nullopt, copy.sourceVersion);
        }
        break;
    case VetVerdict::Status::refused:
        if (copy.vetTicket != m_refusedTicket) {
            m_refusedTicket = copy.vetTicket;
            m_valuesRefused = true;
            m_logger->warn("Shader input values refused: {}", verdict.message);
            publishCompileError(verdict.message, copy.sourceVersion);
        }
        break;
    }
}

void ShaderMediaSource::failCompile(const std::string& message, std::uint64_t version)
{
    m_logger->error("Shader compile failed: {}", message);
    publishCompileError(message, version);
}

void ShaderMediaSource::preparePipeline(ShaderGpu& gpu, const std::shared_ptr<const ShaderShim::Program>& program,
                                        std::uint64_t version, double width, double height,
                                        const std::shared_ptr<VetTicket>& ticket)
{
    const std::pair<double, double> size{width, height};
    // A program refused for its input values is judged again once new values
    // have a verdict of their own.
    const bool newVerdict = version == m_builtVersion && m_compiledVersion != version && ticket &&
                            ticket != m_judgedTicket && program;
    if (version == m_builtVersion && size == m_builtSize && !newVerdict)
        return;

    if (m_targetTextures.empty() || size != m_builtSize) {
        const int pixelsWide = static_cast<int>(std::min(width, 1e9));
        const int pixelsHigh = static_cast<int>(std::min(height, 1e9));
        m_targetTextures = gpu.makeTargets(pixelsWide, pixelsHigh, 2);
        m_targetIndex = 0;
        const std::pair<int, int> pixels{pixelsWide, pixelsHigh};
        if (m_targetTextures.size() < 2 && m_loggedTargetSize != pixels) {
            m_loggedTargetSize = pixels;
            m_logger->error("Shader render targets of {} x {} could not be made ({} of 2)", pixelsWide, pixelsHigh,
                            m_targetTextures.size());
        }
    }

    if ((version != m_builtVersion || newVerdict) && program) {
        const VetVerdict verdict = ticket ? ticket->verdict() : VetVerdict::passed();
        switch (verdict.status) {
        case VetVerdict::Status::pending:
            // Looked at again next frame; whatever pipeline there is draws.
            m_builtSize = size;
            return;
        case VetVerdict::Status::refused:
            m_judgedTicket = ticket;
            failCompile(verdict.message, version);
            break;
        case VetVerdict::Status::passed: {
            m_judgedTicket = ticket;
            auto compiled = gpu.compile(program->glsl);
            if (auto* pipeline = std::get_if<std::shared_ptr<const ShaderPipeline>>(&compiled)) {
                m_pipelineState = std::move(*pipeline);
                m_activeInputs = program->inputs;
                m_compiledVersion = version;
                publishCompileError(std::nullopt, version);
            } else {
                failCompile(std::get<std::string>(compiled), version);
            }
            break;
        }
        }
    }
    m_builtVersion = version;
    m_builtSize = size;
}

}  // namespace kel::shaders
