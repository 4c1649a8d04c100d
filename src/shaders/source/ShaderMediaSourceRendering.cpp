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

    noteCallTime(time);
    if (copy.resetVersion != m_appliedResetVersion) {
        // The clock starts again, and nothing drawn or asked before is shown.
        forgetHostProgram();
        m_startHostTime.reset();
        m_lastHostTime.reset();
        m_expectedDone.reset();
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
    showReadyFrame(time);
    // One frame asked a call, so that no more are drawn than shown; while the
    // host is still drawing, the next is asked behind it, so that it never
    // waits for a call to start one. A caller that asks again at the same
    // time waits for that time's frame: one at a time for it.
    const std::size_t ahead = m_callStep > 0 ? static_cast<std::size_t>(ShaderFrameChannel::kFramesAhead) : 1;
    if (m_hostHasProgram && m_pendingBuilds.empty() && m_requested.size() + m_ready.size() < ahead) {
        requestNext(copy, time, width, height);
        takeHostEvents(copy.sourceVersion);
        if (!m_shown)
            showReadyFrame(time);  // a first frame that is already done
    }
    return shownImage(width, height);
}

void ShaderMediaSource::noteCallTime(double time)
{
    if (m_lastCallTime && time != *m_lastCallTime) {
        m_previousCallStep = m_callStep;
        m_callStep = time - *m_lastCallTime;
    } else if (m_lastCallTime) {
        // Asked again at the same time: a caller that waits for that time's
        // frame, not a cadence.
        m_previousCallStep = m_callStep = 0;
    }
    m_lastCallTime = time;
}

double ShaderMediaSource::predictShowTime(double time)
{
    const double step = m_callStep;
    const bool cadence = step > 0 && m_previousCallStep > 0 && step < 2 * m_previousCallStep &&
                         m_previousCallStep < 2 * step && step <= 1.0;
    const double start = std::max(time, m_requested.empty() ? time : m_expectedDone.value_or(time));
    m_expectedDone = start + m_hostFrameSeconds;
    double shown = time;
    if (cadence) {
        // Shown at the first call after it is drawn, and after every frame
        // asked before it (one is shown a call).
        const double ticks = std::max(1.0, std::ceil((*m_expectedDone - time) / step - 0.05));
        shown = time + ticks * step;
        if (m_lastHostTime && *m_lastHostTime >= time)
            shown = std::max(shown, *m_lastHostTime + step);
    }
    // Never before a frame already asked, whatever the calls' times do (a
    // broken cadence after frames were timed ticks ahead, a repeated or an
    // earlier time): the program's clock runs forward, its step is never
    // negative.
    if (m_lastHostTime)
        shown = std::max(shown, *m_lastHostTime);
    return shown;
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
            if (!m_requested.empty() && m_requested.front().id == event.requestId) {
                RequestedFrame frame = std::move(m_requested.front());
                m_requested.pop_front();
                frame.pixels = std::move(event.pixels);
                const double took = std::chrono::duration<double>(event.took).count();
                // Smoothed, so one odd frame does not move the next ones' times.
                m_hostFrameSeconds = m_hostFrameSeconds == 0 ? took : 0.75 * m_hostFrameSeconds + 0.25 * took;
                m_ready.push_back(std::move(frame));
            }
            break;
        case ShaderHostEvent::Kind::noFrame:
            if (!m_requested.empty() && m_requested.front().id == event.requestId) {
                deliverTriggers(m_requested.front());
                m_requested.pop_front();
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
            publishNotice(std::nullopt);
            publishCompileError(event.message, version);
            break;
        case ShaderHostEvent::Kind::notice:
            // Logged by the host service as well.
            publishNotice(event.message);
            break;
        }
    }
}

void ShaderMediaSource::forgetHostProgram()
{
    m_shown.reset();
    m_shownCallTime.reset();
    m_requested.clear();
    m_ready.clear();
    m_pendingBuilds.clear();
    m_hostHasProgram = false;
    m_builtVersion = kNone;
    m_compiledVersion = kNone;
}

void ShaderMediaSource::showReadyFrame(double time)
{
    if (m_ready.empty())
        return;
    // Half a call early still counts as due: call times jitter.
    const double slack = m_callStep > 0 ? m_callStep / 2 : 0;
    std::size_t shown = 0;
    for (std::size_t i = 1; i < m_ready.size(); ++i)
        if (m_ready[i].hostTime <= time + slack)
            shown = i;
    for (std::size_t i = 0; i <= shown; ++i)
        deliverTriggers(m_ready[i]);
    RequestedFrame& frame = m_ready[shown];
    m_shown = std::move(frame.pixels);
    m_shownCallTime = frame.callTime;
    ++m_framesCompleted;
    m_ready.erase(m_ready.begin(), m_ready.begin() + static_cast<long>(shown) + 1);
}

void ShaderMediaSource::deliverTriggers(const RequestedFrame& frame)
{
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
    const std::optional<double> expectedBefore = m_expectedDone;
    const double hostTime = predictShowTime(time);
    const double last = m_lastHostTime.value_or(hostTime);
    ShaderHostFrameRequest request;
    request.width = static_cast<std::uint32_t>(std::min(width, kMaxFrameSide));
    request.height = static_cast<std::uint32_t>(std::min(height, kMaxFrameSide));
    request.uniforms = makeUniformBlock(hostTime - *m_startHostTime, hostTime - last, m_frameIndex, width, height,
                                        m_options.wallClock());
    const bool currentProgram = m_compiledVersion == copy.sourceVersion;
    // A trigger already carried by a frame asked or drawn is not carried
    // again: it fires in one frame.
    std::map<std::string, std::int64_t> eventCounts = copy.eventCounts;
    for (const auto* queue : {&m_requested, &m_ready})
        for (const RequestedFrame& ahead : *queue)
            for (const auto& [name, count] : ahead.eventCounts)
                if (count > 0 && eventCounts[name] > 0)
                    --eventCounts[name];
    if (currentProgram)
        m_activeValues = packInputValues(m_activeInputs, m_vettedValues, eventCounts);
    request.inputs = m_activeValues;
    const auto id = m_channel->requestFrame(std::move(request));
    if (!id) {
        m_expectedDone = expectedBefore;
        return;
    }
    RequestedFrame frame;
    frame.id = *id;
    frame.sourceVersion = copy.sourceVersion;
    if (currentProgram)
        frame.eventCounts = std::move(eventCounts);
    frame.callTime = time;
    frame.hostTime = hostTime;
    frame.currentProgram = currentProgram;
    m_requested.push_back(std::move(frame));
    m_lastHostTime = hostTime;
    m_frameIndex = static_cast<std::int32_t>(static_cast<std::uint32_t>(m_frameIndex) + 1u);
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
