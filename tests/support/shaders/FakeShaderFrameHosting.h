#pragma once

#include "shaders/host/ShaderFrameHosting.h"

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kel::test {

// Shader hosts without processes or GL: each channel records the programs
// and frame requests it is given and, unless told to hold them, answers at
// once (a program builds unless its fragment text contains
// `refuseCompileContaining`; a frame is drawn as an opaque grey buffer of the
// requested size). A held answer waits for answerHeld(); stop() reports a
// host that was ended. Like a real host it takes up to kFramesAhead frames
// unanswered.
class FakeShaderFrameHosting final : public shaders::ShaderFrameHosting {
public:
    class Channel final : public shaders::ShaderFrameChannel {
    public:
        struct Program {
            std::string fragmentSource;
            std::uint64_t generation = 0;
            bool keepPrevious = false;
        };
        struct Request {
            std::uint64_t id = 0;
            shaders::ShaderHostFrameRequest frame;
        };

        void setProgram(const shaders::GlslProgram& program, std::uint64_t generation, bool keepPrevious) override;
        void end() override;
        std::optional<std::uint64_t> requestFrame(shaders::ShaderHostFrameRequest request) override;
        std::vector<shaders::ShaderHostEvent> takeEvents() override;

        // Answers every held program and the frames in flight.
        void answerHeld();
        // Answers the held programs and the oldest frame in flight.
        void answerOldest();
        // The host was ended with this message.
        void stop(const std::string& message);

        std::vector<Program> programs;
        std::vector<Request> requests;
        int ends = 0;
        bool holdAnswers = false;
        std::optional<std::string> refuseCompileContaining;
        std::string compileLog = "shader:3: error: 'nope' undeclared";
        // The next frame is not drawn, with this message.
        std::optional<std::string> failNextDraw;
        // What each drawn frame reports it took.
        std::chrono::nanoseconds drawTime{0};

    private:
        // The held programs and up to `frames` frames, oldest first.
        void answer(std::size_t frames);
        void answerBuild(const Program& program);
        void answerFrame();
        std::mutex m_mutex;
        std::vector<shaders::ShaderHostEvent> m_events;
        std::vector<Program> m_heldPrograms;
        std::deque<Request> m_inFlight;
        bool m_stopped = false;
    };

    std::shared_ptr<shaders::ShaderFrameChannel> open() override;

    // Every channel opened, in order.
    std::vector<std::shared_ptr<Channel>> channels;
};

}  // namespace kel::test
