// The render side of ShaderMediaSource: one frame per call on the thread
// that renders the source, with its GL context current.

#include "shaders/source/ShaderMediaSource.h"

#include "shaders/render/ShaderFrameBudget.h"
#include "shaders/render/ShaderFrameValues.h"

#include <fmt/format.h>

#include <algorithm>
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
        m_shownTarget.reset();
        m_pending.reset();
        m_secondsPerRow.reset();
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
        m_shownTarget.reset();
        m_pending.reset();
        m_secondsPerRow.reset();
        m_builtVersion = kNone;
        m_compiledVersion = kNone;
        m_builtSize = {0, 0};
    }

    if (copy.sourceVersion == m_stoppedVersion)
        return {};
    if (copy.sourceVersion != m_builtVersion)
        m_overrunSince.reset();  // a new generation gets its own chance

    preparePipeline(*gpu, copy.program, copy.sourceVersion, width, height, copy.vetTicket);
    if (!m_pipelineState || m_targetTextures.empty()) {
        m_pending.reset();
        m_shownTarget.reset();
        return {};
    }
    // Values the vet refused never reach a frame: it keeps the last ones
    // that passed.
    if (m_compiledVersion == copy.sourceVersion)
        applyValuesVerdict(copy);

    // A frame begun with another program (or on targets since remade) is
    // not finished: its bands would mix two pictures.
    if (m_pending && (m_pending->pipeline != m_pipelineState || m_pending->target >= m_targetTextures.size()))
        m_pending.reset();

    if (!m_pending) {
        PendingFrame frame;
        // Never the target on show: it stays whole until this one is.
        frame.target = m_shownTarget ? (*m_shownTarget + 1) % m_targetTextures.size() : 0;
        frame.pipeline = m_pipelineState;
        if (!m_startHostTime)
            m_startHostTime = time;
        const double last = m_lastHostTime.value_or(time);
        frame.uniforms = makeUniformBlock(time - *m_startHostTime, time - last, m_frameIndex, width, height,
                                          m_options.wallClock());
        frame.currentProgram = m_compiledVersion == copy.sourceVersion;
        if (frame.currentProgram)
            m_activeValues = packInputValues(m_activeInputs, m_vettedValues, copy.eventCounts);
        // Raised inputs may cost anything: the last band's cost says nothing
        // about them, so the frame starts again with a thin band.
        if (frame.currentProgram && m_activeValues != m_lastFrameInputs)
            m_secondsPerRow.reset();
        m_lastFrameInputs = m_activeValues;
        frame.inputs = m_activeValues;
        frame.eventCounts = std::move(copy.eventCounts);
        frame.sourceVersion = copy.sourceVersion;
        frame.hostTime = time;
        frame.started = m_options.budgetClock();
        m_pending = std::move(frame);
    }

    const std::shared_ptr<ShaderTarget> target = m_targetTextures[m_pending->target];
    const bool startedThisCall = m_pending->nextRow == 0;
    const auto startedAt = m_pending->started;
    switch (drawPendingBands(*gpu, *target, copy.sourceVersion)) {
    case BandsOutcome::failed:
        return {};
    case BandsOutcome::complete:
        completePending();
        if (startedThisCall)
            m_overrunSince.reset();
        break;
    case BandsOutcome::overBudget:
        // Over budget this time: the layer keeps its last complete frame.
        if (!m_overrunSince)
            m_overrunSince = startedAt;
        if (m_options.budgetClock() - *m_overrunSince >= kOverrunStopAfter) {
            stopOverrunning(fmt::format("its frames took longer than {} ms to draw for {} seconds",
                                        kShaderFrameBudget.count(), kOverrunStopAfter.count()),
                            copy.sourceVersion);
            return {};
        }
        break;
    }
    return shownImage(*gpu);
}

gfx::Image ShaderMediaSource::shownImage(ShaderGpu& gpu) const
{
    if (!m_shownTarget || *m_shownTarget >= m_targetTextures.size())
        return {};
    return gpu.image(*m_targetTextures[*m_shownTarget]);
}

ShaderMediaSource::BandsOutcome ShaderMediaSource::drawPendingBands(ShaderGpu& gpu, ShaderTarget& target, std::uint64_t version)
{
    using namespace std::chrono;
    PendingFrame& frame = *m_pending;
    const int height = target.height();
    const auto budget = duration_cast<nanoseconds>(kShaderFrameBudget);
    // A band aims at an eighth of the budget, so that a frame that cannot
    // finish is caught between bands, long before the budget is gone.
    const double bandSeconds = duration<double>(kShaderFrameBudget).count() / 8.0;
    const int maxRows = std::max(1, (height + 3) / 4);
    const auto callStart = m_options.budgetClock();
    bool drewBand = false;
    bool warm = m_warmPipeline.lock() == frame.pipeline;
    while (frame.nextRow < height) {
        const auto elapsed = m_options.budgetClock() - callStart;
        if (elapsed >= budget)
            return BandsOutcome::overBudget;
        int rows = 0;
        if (m_secondsPerRow && *m_secondsPerRow > 0) {
            // A frame that fits in one band is drawn whole: every band costs
            // a flush and a wait, about 15 % of the composition for an
            // ordinary shader cut in quarters. A dearer one is never cut
            // into more than a quarter of the frame a band: a shader whose
            // cost jumps between frames (TIME in a loop count) then overruns
            // the prediction by a quarter frame at most.
            const bool fitsOneBand = *m_secondsPerRow * height <= bandSeconds;
            rows = static_cast<int>(
                std::clamp(bandSeconds / *m_secondsPerRow, 1.0, double(fitsOneBand ? height : maxRows)));
            const auto predicted = duration<double>(rows * *m_secondsPerRow);
            if (drewBand && elapsed + duration_cast<nanoseconds>(predicted) > budget)
                return BandsOutcome::overBudget;
        } else {
            // Nothing known of this program at this size: a thin first band.
            rows = m_secondsPerRow ? maxRows : std::max(1, (height + 63) / 64);
        }
        rows = std::min(rows, height - frame.nextRow);

        const auto bandStart = m_options.budgetClock();
        const auto result = gpu.drawBand(*frame.pipeline, target, frame.uniforms, frame.inputs, frame.nextRow, rows,
                                         budget - duration_cast<nanoseconds>(bandStart - callStart));
        const auto cost = m_options.budgetClock() - bandStart;
        switch (result) {
        case ShaderGpu::DrawResult::notDrawn: {
            const std::pair<int, int> size{target.width(), target.height()};
            if (m_loggedNotDrawnSize != size) {
                m_loggedNotDrawnSize = size;
                m_logger->error("Shader frame of {} x {} was not drawn: its framebuffer is not complete", size.first,
                                size.second);
            }
            m_pending.reset();
            return BandsOutcome::failed;
        }
        case ShaderGpu::DrawResult::failed:
            m_pending.reset();
            publishCompileError(std::string(kGpuFailureMessage), version);
            return BandsOutcome::failed;
        case ShaderGpu::DrawResult::timedOut:
            if (!warm) {
                // The driver may still be translating the program for the
                // CPU: not the shader's cost. Drawn again next time.
                return BandsOutcome::overBudget;
            }
            if (!drewBand) {
                // The band alone had the whole budget.
                stopOverrunning(fmt::format("part of its frame took longer than {} ms to draw",
                                            kShaderFrameBudget.count()),
                                version);
                return BandsOutcome::failed;
            }
            // Cut short by the bands before it: drawn again next time.
            m_secondsPerRow = duration<double>(cost).count() / rows;
            return BandsOutcome::overBudget;
        case ShaderGpu::DrawResult::completed:
            break;
        }
        if (!warm) {
            // The first band of a program carries its translation by the
            // driver: it neither stops the source nor sizes the next band.
            m_warmPipeline = frame.pipeline;
            warm = true;
            frame.nextRow += rows;
            drewBand = true;
            continue;
        }
        if (cost > budget) {
            stopOverrunning(
                fmt::format("part of its frame took longer than {} ms to draw", kShaderFrameBudget.count()), version);
            return BandsOutcome::failed;
        }
        m_secondsPerRow = duration<double>(cost).count() / rows;
        frame.nextRow += rows;
        drewBand = true;
    }
    return BandsOutcome::complete;
}

void ShaderMediaSource::completePending()
{
    PendingFrame frame = std::move(*m_pending);
    m_pending.reset();
    m_shownTarget = frame.target;
    ++m_framesCompleted;
    m_frameIndex = static_cast<std::int32_t>(static_cast<std::uint32_t>(m_frameIndex) + 1u);
    m_lastHostTime = frame.hostTime;

    if (frame.currentProgram) {
        std::lock_guard lock(m_stateLock);
        if (m_sourceVersion == frame.sourceVersion) {
            for (const auto& input : m_activeInputs) {
                if (input.kind != ISFDocument::Input::Kind::event)
                    continue;
                const auto copied = frame.eventCounts.find(input.name);
                if (copied == frame.eventCounts.end() || copied->second <= 0)
                    continue;
                auto& live = m_eventCounts[input.name];
                live = std::max<std::int64_t>(live - 1, 0);
            }
        }
    }
    for (std::size_t i = 0; i < m_activeInputs.size() && i < m_activeValues.size(); ++i)
        if (m_activeInputs[i].kind == ISFDocument::Input::Kind::event)
            m_activeValues[i] = {0, 0, 0, 0};
}

void ShaderMediaSource::stopOverrunning(const std::string& why, std::uint64_t version)
{
    m_stoppedVersion = version;
    m_pending.reset();
    m_shownTarget.reset();
    m_overrunSince.reset();
    const std::string message = "The shader was stopped so that the output keeps running: " + why +
                                ". Simplify it or lower its inputs, then load, save, stage or select it again.";
    m_logger->error("{}", message);
    publishCompileError(message, version);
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
        m_shownTarget.reset();
        m_pending.reset();
        m_secondsPerRow.reset();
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
                if (*pipeline != m_pipelineState)
                    m_secondsPerRow.reset();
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
