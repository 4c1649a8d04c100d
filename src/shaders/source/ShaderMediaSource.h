#pragma once

#include "platform/PixelBuffer.h"
#include "platform/gfx/Image.h"
#include "rendering/model/LayerFrameSources.h"
#include "shaders/isf/ISFDocument.h"
#include "shaders/host/ShaderFrameHosting.h"
#include "shaders/translate/ShaderShim.h"
#include "shaders/vet/ShaderVetting.h"

#include <spdlog/logger.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kel::shaders {

// The live source behind a shader on a layer, in a shader editor's preview
// and in tools: one translated program, its ISF input values and queued
// event triggers, and its compile error, shared under `stateLock` between
// the threads that load it (the main thread and, for files, the load
// executor's) and the one that renders it.
//
// A file load reads and translates on the load executor (the calling thread
// without one), a text load on the calling thread; either asks the vetting
// service to check the new program (never blocking) with the header's
// default values at the canvas size, and installs program and ticket
// together. A changed input value is vetted anew: until its verdict passes
// the frames keep the values last passed, and a refusal reaches the
// compile-error handler.
//
// Frames are drawn by a host process of the source's own (a channel of
// ShaderFrameHosting): the renderer sends it the program once the verdict
// passed, and at each call shows a frame the host finished and asks for more
// with that call's values, so that the host always has the next frame to
// draw: at most ShaderFrameChannel::kFramesAhead frames are asked or ready
// beyond the one shown, and one is shown a call. Called at a steady cadence
// (the engine's ticks), each frame is drawn for the time of the call it will
// be shown at, predicted from the cadence and the host's recent frame times;
// a caller that asks again at the same time gets frames of that very time.
// It never waits: a shader slower than the calls runs at its own rate, and
// until its first frame the source gives nothing. A host that is ended for
// overrunning or dies reports why through the compile error; the next load,
// revet() or configuration starts another. A host starved of the processor
// says so through the notice, and again when it draws again.
//
// The render state (everything below "render state") belongs to the one
// thread that renders the source: the engine's render thread for layers and
// previews. It is never guarded by the lock. The source may be destroyed on
// any thread; its host is ended then.
class ShaderMediaSource final : public rendering::LoadableShaderSource,
                                public std::enable_shared_from_this<ShaderMediaSource> {
public:
    using CompileErrorHandler = std::function<void(const std::optional<std::string>&)>;

    struct Options {
        // Required: there is no unvetted mode.
        std::shared_ptr<ShaderVetting> vetting;
        // Required: where the frames are drawn.
        std::shared_ptr<ShaderFrameHosting> hosts;
        // Null option: std::chrono::system_clock::now.
        std::function<std::chrono::system_clock::time_point()> wallClock;
        // The size the source's frames are drawn at (the canvas at full
        // quality), read whenever a vet is requested: on the load executor
        // for a file load, else on the calling thread, so it must be safe to
        // call on any thread. Null option: 1920 × 1080.
        std::function<std::pair<int, int>()> canvasSize;
        // Runs a file load's reading and translation, so that the thread
        // that asks for a load (the main thread for layers) never waits for
        // them; the tasks run in order. Null option: on the calling thread.
        std::function<void(std::function<void()>)> loadExecutor;
    };

    static constexpr const char* kGpuFailureMessage = "Shader GPU execution failed.";

    // Throws std::invalid_argument without a vetting service or hosting.
    static std::shared_ptr<ShaderMediaSource> create(Options options);
    ~ShaderMediaSource() override;
    ShaderMediaSource(const ShaderMediaSource&) = delete;
    ShaderMediaSource& operator=(const ShaderMediaSource&) = delete;

    // None clears the source at once; a path reads and translates the file
    // anew, through the load executor when there is one. Any load or clear
    // supersedes a file load not yet installed.
    void load(std::optional<std::string> path) override;
    // Translates the text (the editor's live preview).
    void loadSource(std::string_view text);
    // Installs a new generation; the clock is kept for a configured load of
    // the same location after a configured load (two absent locations are
    // the same).
    void configure(std::shared_ptr<const ShaderShim::Program> program, std::optional<std::string> url,
                   bool configured, std::optional<std::string> error, std::shared_ptr<VetTicket> ticket);
    void setInputValue(const std::string& name, const InputValue& value);
    void triggerEvent(const std::string& name);
    // A present handler is told the current error at once (after the lock).
    void setCompileErrorHandler(CompileErrorHandler handler);
    // The host's notice, beside the error: the shader is waiting for the
    // processor, or draws again after it was (none: nothing to say, or the
    // host was ended or the source cleared). Handled like the error.
    void setNoticeHandler(CompileErrorHandler handler);
    // Sets the error of generation `version` if it is still the current one.
    void publishCompileError(std::optional<std::string> message, std::uint64_t version);
    // Checks the current program again, keeping its clock and input values,
    // and lets a source whose host was ended draw again (a staged preview is
    // checked anew this way).
    void revet();
    // Waits outside the lock for the current program's verdict; passed at
    // once without a program. For tools and tests; the render thread never
    // waits.
    VetVerdict waitForVet(std::chrono::milliseconds timeout) const;

    // The newest frame the host finished, as an image of width × height
    // (the size cut to whole pixels; the program sees it uncut), or none;
    // asks for the next frame at `time` (host seconds) unless one is in
    // flight. Never blocks, never throws.
    gfx::Image renderFrame(double time, double width, double height) noexcept override;
    // A compile error stands: the layer shows nothing rather than hold its
    // last image while waiting for a frame.
    bool failed() const noexcept override;
    // Frames completed since creation. Render thread only (tools use it to
    // tell a fresh frame from the last complete one).
    std::uint64_t framesCompleted() const { return m_framesCompleted; }
    // The host's recent wall time per frame (smoothed), in seconds; 0 before
    // its first. Render thread only (benchmarks print it).
    double hostFrameSeconds() const { return m_hostFrameSeconds; }
    // The `time` of the call that asked for the shown frame, or none. Render
    // thread only (tools and tests wait for the frame of a given call with it).
    std::optional<double> shownFrameTime() const { return m_shown ? m_shownCallTime : std::nullopt; }

    // Reads of the locked state.
    std::optional<std::string> compileError() const;
    std::optional<std::string> notice() const;
    std::map<std::string, InputValue> inputValues() const;
    std::uint64_t sourceVersion() const;
    std::uint64_t resetVersion() const;
    std::optional<std::string> currentURL() const;

private:
    explicit ShaderMediaSource(Options options);

    struct FrameCopy {
        std::shared_ptr<const ShaderShim::Program> program;
        std::uint64_t sourceVersion = 0;
        std::uint64_t resetVersion = 0;
        bool isConfigured = false;
        std::map<std::string, InputValue> inputValues;
        std::map<std::string, std::int64_t> eventCounts;
        std::shared_ptr<VetTicket> vetTicket;
    };

    // Reads, translates and installs the file unless load `generation` was
    // superseded meanwhile.
    void loadFile(const std::string& path, std::uint64_t generation);
    // configure(), or nothing when `loadGeneration` is given and is no
    // longer the newest load (checked under the lock).
    void install(std::shared_ptr<const ShaderShim::Program> program, std::optional<std::string> url,
                 bool configured, std::optional<std::string> error, std::shared_ptr<VetTicket> ticket,
                 std::optional<std::uint64_t> loadGeneration);
    // Asks for the vet of `program` with `values` (locked or not yet shared).
    std::shared_ptr<VetTicket> requestVet(const ShaderShim::Program& program,
                                          const std::map<std::string, InputValue>& values) const;

    // A frame asked of the host, with what it was asked with.
    struct RequestedFrame {
        std::uint64_t id = 0;
        std::uint64_t sourceVersion = 0;
        std::map<std::string, std::int64_t> eventCounts;
        double callTime = 0;  // the call that asked for it
        double hostTime = 0;  // the time it is drawn for
        // Drawn with the program of its generation (else with the last one
        // built while that generation waits for its verdict).
        bool currentProgram = false;
        std::shared_ptr<const PixelBuffer> pixels;  // once drawn
    };

    gfx::Image renderLocked(double time, double width, double height);
    void takeHostEvents(std::uint64_t version);
    // Nothing shown, asked or sent counts any more: the next program is sent
    // as the first (after a reset, or to a host started anew).
    void forgetHostProgram();
    // Shows the newest drawn frame that is due at `time` (else the oldest),
    // passing over older ones.
    void showReadyFrame(double time);
    // The triggers a frame carried are delivered (shown or passed over).
    void deliverTriggers(const RequestedFrame& frame);
    // The time a frame asked now will be shown at: `time`, or a later tick
    // when the calls keep a cadence; never before the frame asked last.
    double predictShowTime(double time);
    void noteCallTime(double time);
    void sendProgram(const std::shared_ptr<const ShaderShim::Program>& program, std::uint64_t version,
                     const std::shared_ptr<VetTicket>& ticket);
    void requestNext(const FrameCopy& copy, double time, double width, double height);
    gfx::Image shownImage(double width, double height) const;
    void failCompile(const std::string& message, std::uint64_t version);
    void publishNotice(std::optional<std::string> message);
    // Puts `handler` in `slot` and tells it at once what `value` holds.
    void installHandler(CompileErrorHandler& slot, const std::optional<std::string>& value,
                        CompileErrorHandler handler);
    // Takes the verdict on the copy's input values: the values to draw with
    // (m_vettedValues) and the refusal to publish.
    void applyValuesVerdict(const FrameCopy& copy);

    const Options m_options;
    // Raised by every load and clear: a file load installs only its own.
    std::atomic<std::uint64_t> m_loadGeneration{0};
    // Thread-safe: the render side drives its host, a clear ends it.
    const std::shared_ptr<ShaderFrameChannel> m_channel;

    // Locked state (the fields of the loading side, in their order).
    mutable std::mutex m_stateLock;
    std::shared_ptr<spdlog::logger> m_logger;
    std::shared_ptr<const ShaderShim::Program> m_program;
    std::map<std::string, InputValue> m_inputValues;
    std::map<std::string, std::int64_t> m_eventCounts;
    bool m_isConfigured = false;
    std::uint64_t m_resetVersion = 0;
    std::optional<std::string> m_currentURL;
    std::uint64_t m_sourceVersion = 0;
    std::optional<std::string> m_compileError;
    CompileErrorHandler m_compileErrorHandler;
    std::optional<std::string> m_notice;
    CompileErrorHandler m_noticeHandler;
    std::shared_ptr<VetTicket> m_vetTicket;  // the vet of m_program; null without one

    // Render state.
    static constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();
    std::shared_ptr<const PixelBuffer> m_shown;  // the frame shown last
    std::optional<double> m_shownCallTime;
    // Asked and not yet answered, then drawn and not yet shown; in order.
    std::deque<RequestedFrame> m_requested;
    std::deque<RequestedFrame> m_ready;
    // The generation whose host was ended; nothing is drawn until another.
    std::uint64_t m_stoppedVersion = kNone;
    std::uint64_t m_framesCompleted = 0;
    // The generation whose program was last judged (sent, refused or found
    // absent).
    std::uint64_t m_builtVersion = kNone;
    // Programs sent and not yet answered, by generation, with their inputs.
    std::map<std::uint64_t, std::vector<ISFDocument::Input>> m_pendingBuilds;
    // The host has a program to draw with.
    bool m_hostHasProgram = false;
    std::uint64_t m_appliedResetVersion = kNone;
    std::uint64_t m_compiledVersion = kNone;
    std::vector<ISFDocument::Input> m_activeInputs;
    std::vector<std::array<float, 4>> m_activeValues{{0, 0, 0, 0}};
    std::optional<double> m_startHostTime;
    // The time the newest asked frame is drawn for.
    std::optional<double> m_lastHostTime;
    std::int32_t m_frameIndex = 0;
    // The calls' cadence: the last two steps between call times (0: none),
    // the last call's time, and the host's recent frame time (seconds).
    double m_callStep = 0;
    double m_previousCallStep = 0;
    std::optional<double> m_lastCallTime;
    double m_hostFrameSeconds = 0;
    // When the newest asked frame is expected to be drawn (call time scale).
    std::optional<double> m_expectedDone;
    // The values whose vet passed last; frames use them while a newer vet
    // is pending or refused.
    std::map<std::string, InputValue> m_vettedValues;
    // The ticket whose verdict last decided whether the program is sent; a
    // program not sent is judged again only under a newer ticket.
    std::shared_ptr<VetTicket> m_judgedTicket;
    // The ticket whose refusal of values was last published (published once).
    std::shared_ptr<VetTicket> m_refusedTicket;
    bool m_valuesRefused = false;

    // Render-thread bookkeeping of what was logged, so nothing floods.
    std::optional<std::string> m_loggedDrawFailure;
    bool m_loggedException = false;
    std::atomic<bool> m_rendering{false};
    std::atomic<bool> m_loggedReentry{false};
};

}  // namespace kel::shaders
