/*
 * Fakes shader hosts for tests: open() makes and keeps a Channel, and each channel turns the
 * programs and frame requests it gets into events that takeEvents() hands back. Answers are made
 * at once, or parked while holdAnswers is set until answerHeld() or answerOldest() releases them.
 * One mutex guards the queues, and the private answer helpers expect it already held.
 */
#include "support/shaders/FakeShaderFrameHosting.h"

#include "platform/PixelBuffer.h"

#include <cstring>
#include <limits>

namespace kel::test {

using shaders::ShaderHostEvent;

std::shared_ptr<shaders::ShaderFrameChannel> FakeShaderFrameHosting::open()
{
    channels.push_back(std::make_shared<Channel>());
    return channels.back();
}

void FakeShaderFrameHosting::Channel::setProgram(const shaders::GlslProgram& program, std::uint64_t generation,
                                                 bool keepPrevious)
{
    std::lock_guard lock(m_mutex);
    // A new program revives a stopped channel, so frames are accepted again.
    m_stopped = false;
    programs.push_back({program.fragmentSource, generation, keepPrevious});
    if (holdAnswers) {
        m_heldPrograms.push_back(programs.back());
        return;
    }
    answerBuild(programs.back());
}

void FakeShaderFrameHosting::Channel::answerBuild(const Program& program)
{
    // With no marker set every build succeeds; a refused one carries compileLog as its message.
    const bool refused =
        refuseCompileContaining && program.fragmentSource.find(*refuseCompileContaining) != std::string::npos;
    m_events.push_back(
        {ShaderHostEvent::Kind::built, program.generation, 0, !refused, refused ? compileLog : "", nullptr});
}

void FakeShaderFrameHosting::Channel::end()
{
    std::lock_guard lock(m_mutex);
    ++ends;
    m_events.clear();
    m_heldPrograms.clear();
    m_inFlight.clear();
}

std::optional<std::uint64_t> FakeShaderFrameHosting::Channel::requestFrame(shaders::ShaderHostFrameRequest request)
{
    std::lock_guard lock(m_mutex);
    // No id is given once kFramesAhead requests wait unanswered, or after stop().
    if (m_inFlight.size() >= static_cast<std::size_t>(kFramesAhead) || m_stopped)
        return std::nullopt;
    // Ids count from 1 over the channel's life, so the third request gets 3 even after earlier
    // ones were answered or cleared.
    requests.push_back({requests.size() + 1, std::move(request)});
    m_inFlight.push_back(requests.back());
    if (!holdAnswers)
        answerFrame();
    return requests.back().id;
}

void FakeShaderFrameHosting::Channel::answerFrame()
{
    // Callers hold m_mutex and make sure m_inFlight is not empty; frames are answered oldest
    // first.
    const Request request = m_inFlight.front();
    m_inFlight.pop_front();
    // failNextDraw affects one frame only: it is reset after its noFrame event.
    if (failNextDraw) {
        m_events.push_back({ShaderHostEvent::Kind::noFrame, 0, request.id, false, *failNextDraw, nullptr});
        failNextDraw.reset();
        return;
    }
    auto buffer = PixelBuffer::make(PixelFormat::bgra8, static_cast<int>(request.frame.width),
                                    static_cast<int>(request.frame.height));
    for (int y = 0; y < buffer.value().height(); ++y)
        std::memset(buffer.value().row(y), 0x80, buffer.value().bytesPerRow());
    m_events.push_back(
        {ShaderHostEvent::Kind::frame, 0, request.id, true, {}, std::move(buffer).value().publish(), drawTime});
}

std::vector<ShaderHostEvent> FakeShaderFrameHosting::Channel::takeEvents()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_events, {});
}

void FakeShaderFrameHosting::Channel::answerHeld()
{
    // The largest size_t stands for no limit, so every frame in flight is answered.
    answer(std::numeric_limits<std::size_t>::max());
}

void FakeShaderFrameHosting::Channel::answerOldest()
{
    answer(1);
}

void FakeShaderFrameHosting::Channel::answer(std::size_t frames)
{
    std::lock_guard lock(m_mutex);
    // Every held build is answered first, whatever `frames` is, so answerOldest() still releases
    // all of them.
    for (const auto& program : m_heldPrograms)
        answerBuild(program);
    m_heldPrograms.clear();
    for (std::size_t i = 0; i < frames && !m_inFlight.empty(); ++i)
        answerFrame();
}

void FakeShaderFrameHosting::Channel::stop(const std::string& message)
{
    std::lock_guard lock(m_mutex);
    // Until setProgram() clears this, requestFrame() refuses every request.
    m_stopped = true;
    m_inFlight.clear();
    m_heldPrograms.clear();
    m_events.push_back({ShaderHostEvent::Kind::stopped, 0, 0, false, message, nullptr});
}

}  // namespace kel::test
