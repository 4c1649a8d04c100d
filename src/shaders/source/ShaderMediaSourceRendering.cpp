// The render side of ShaderMediaSource: on the thread that renders the
// source, the newest frame of its host and the request for the next one.

#include "shaders/source/ShaderMediaSource.h"

#include "platform/PixelBuffer.h"
#include "shaders/render/ShaderFrameValues.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace kel::shaders {

namespace {

// The largest side a host draws.
constexpr double kMaxFrameSide = 16384;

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
        // The clock starts again, and nothing drawn or asked before is shown.
        forgetHostProgram();
        m_startHostTime.reset();
        m_lastHostTime.reset();
        m_frameIndex = 0;
        m_activeInputs.clear();
        m_activeValues.assign(1, {0, 0, 0, 0});
        m_appliedResetVersion = copy.resetVersion;
    }

    takeHostEvents(copy.sourceVersion);

    // A NaN fails both comparisons, so it counts as below 1.
    if (!copy.isConfigured || !(width >= 1) || !(height >= 1) || !std::isfinite(width) || !std::isfinite(height))
        return {};
    if (copy.sourceVersion == m_stoppedVersion)
        return {};

    sendProgram(copy.program, copy.sourceVersion, copy.vetTicket);
    // A host may answer between these steps: what it has said is taken
    // again before the values are judged and after the request, so that a
    // build or a frame that is already done shows in this very call.
    takeHostEvents(copy.sourceVersion);
    if (copy.sourceVersion == m_stoppedVersion)
        return {};
    // Values the vet refused never reach a frame: it keeps the last ones
    // that passed.
    if (m_compiledVersion == copy.sourceVersion)
        applyValuesVerdict(copy);
    if (!m_requested && m_hostHasProgram && m_pendingBuilds.empty()) {
        requestNext(copy, time, width, height);
        takeHostEvents(copy.sourceVersion);
    }
    return shownImage(width, height);
}

void ShaderMediaSource::takeHostEvents(std::uint64_t version)
{
    for (ShaderHostEvent& event : m_channel->takeEvents()) {
        switch (event.kind) {
        case ShaderHostEvent::Kind::built: {
            const auto sent = m_pendingBuilds.find(event.generation);
            if (sent == m_pendingBuilds.end())
                break;  // sent before a reset: what it built is not used
            std::vector<ISFDocument::Input> inputs = std::move(sent->second);
            m_pendingBuilds.erase(m_pendingBuilds.begin(), std::next(sent));
            if (event.ok) {
                m_hostHasProgram = true;
                m_compiledVersion = event.generation;
                m_activeInputs = std::move(inputs);
                publishCompileError(std::nullopt, event.generation);
            } else {
                failCompile(event.message, event.generation);
            }
            break;
        }
        case ShaderHostEvent::Kind::frame:
            if (m_requested && m_requested->id == event.requestId) {
                const RequestedFrame frame = std::move(*m_requested);
                m_requested.reset();
                completeFrame(frame, std::move(event.pixels));
            }
            break;
        case ShaderHostEvent::Kind::noFrame:
            if (m_requested && m_requested->id == event.requestId) {
                m_requested.reset();
                if (!event.message.empty()) {
                    if (m_loggedDrawFailure != event.message) {
                        m_loggedDrawFailure = event.message;
                        m_logger->error("A shader frame was not drawn: {}", event.message);
                    }
                    publishCompileError(std::string(kGpuFailureMessage), version);
                }
            }
            break;
        case ShaderHostEvent::Kind::stopped:
            // The host logged why; the operator is told through the error.
            m_stoppedVersion = version;
            forgetHostProgram();
            publishCompileError(event.message, version);
            break;
        }
    }
}

void ShaderMediaSource::forgetHostProgram()
{
    m_shown.reset();
    m_requested.reset();
    m_pendingBuilds.clear();
    m_hostHasProgram = false;
    m_builtVersion = kNone;
    m_compiledVersion = kNone;
}

void ShaderMediaSource::completeFrame(const RequestedFrame& frame, std::shared_ptr<const PixelBuffer> pixels)
{
    m_shown = std::move(pixels);
    ++m_framesCompleted;
    m_frameIndex = static_cast<std::int32_t>(static_cast<std::uint32_t>(m_frameIndex) + 1u);
    m_lastHostTime = frame.hostTime;
    if (!frame.currentProgram)
        return;
    // Each trigger the frame carried is delivered: one fewer is queued.
    std::lock_guard lock(m_stateLock);
    if (m_sourceVersion != frame.sourceVersion)
        return;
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

void ShaderMediaSource::requestNext(const FrameCopy& copy, double time, double width, double height)
{
    if (!m_startHostTime)
        m_startHostTime = time;
    const double last = m_lastHostTime.value_or(time);
    ShaderHostFrameRequest request;
    request.width = static_cast<std::uint32_t>(std::min(width, kMaxFrameSide));
    request.height = static_cast<std::uint32_t>(std::min(height, kMaxFrameSide));
    request.uniforms =
        makeUniformBlock(time - *m_startHostTime, time - last, m_frameIndex, width, height, m_options.wallClock());
    const bool currentProgram = m_compiledVersion == copy.sourceVersion;
    if (currentProgram)
        m_activeValues = packInputValues(m_activeInputs, m_vettedValues, copy.eventCounts);
    request.inputs = m_activeValues;
    const auto id = m_channel->requestFrame(std::move(request));
    if (!id)
        return;
    RequestedFrame frame;
    frame.id = *id;
    frame.sourceVersion = copy.sourceVersion;
    if (currentProgram)
        frame.eventCounts = copy.eventCounts;
    frame.hostTime = time;
    frame.currentProgram = currentProgram;
    m_requested = std::move(frame);
}

gfx::Image ShaderMediaSource::shownImage(double width, double height) const
{
    if (!m_shown)
        return {};
    const gfx::Image image = gfx::Image::fromPixelBuffer(m_shown);
    const double pixelsWide = std::floor(std::min(width, kMaxFrameSide));
    const double pixelsHigh = std::floor(std::min(height, kMaxFrameSide));
    if (m_shown->width() == pixelsWide && m_shown->height() == pixelsHigh)
        return image;
    // Drawn at another size (the quality tier changed since it was asked
    // for): stretched to this one until a frame of this size arrives.
    return image.transformed(gfx::Affine::scale(pixelsWide / m_shown->width(), pixelsHigh / m_shown->height()));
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

void ShaderMediaSource::sendProgram(const std::shared_ptr<const ShaderShim::Program>& program, std::uint64_t version,
                                    const std::shared_ptr<VetTicket>& ticket)
{
    // A program refused for its input values is judged again once new values
    // have a verdict of their own.
    const bool newVerdict = version == m_builtVersion && m_compiledVersion != version && ticket &&
                            ticket != m_judgedTicket && program;
    if (version == m_builtVersion && !newVerdict)
        return;
    if (!program) {
        // A failed load: the last program that built goes on while the
        // clock is kept.
        m_builtVersion = version;
        return;
    }
    const VetVerdict verdict = ticket ? ticket->verdict() : VetVerdict::passed();
    switch (verdict.status) {
    case VetVerdict::Status::pending:
        return;  // looked at again next frame; whatever program there is draws
    case VetVerdict::Status::refused:
        m_judgedTicket = ticket;
        failCompile(verdict.message, version);
        break;
    case VetVerdict::Status::passed:
        m_judgedTicket = ticket;
        m_channel->setProgram(program->glsl, version, m_hostHasProgram);
        m_pendingBuilds[version] = program->inputs;
        break;
    }
    m_builtVersion = version;
}

}  // namespace kel::shaders
