#pragma once

#include "platform/gfx/Image.h"
#include "rendering/model/LayerFrameSources.h"
#include "shaders/isf/ISFDocument.h"
#include "shaders/render/ShaderGpu.h"
#include "shaders/translate/ShaderShim.h"
#include "shaders/vet/ShaderVetting.h"

#include <spdlog/logger.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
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
// the threads that load it (main thread) and the one that renders it.
//
// Loading reads and translates on the calling thread, asks the vetting
// service to check the new program (never blocking) with the header's
// default values at the canvas size, and installs program and ticket
// together. The renderer compiles the program at its first frame after the
// verdict passed; a refused program never runs. A changed input value is
// vetted anew: until its verdict passes the frames keep the values last
// passed, and a refusal reaches the compile-error handler.
//
// The render state (everything below "render state") belongs to the one
// thread that renders the source, with the GL context current: the engine's
// render thread for layers and previews. It is never guarded by the lock.
// The source may be destroyed on any thread: it joins nothing and releases
// GL objects only through their context's deletion queue.
class ShaderMediaSource final : public rendering::LoadableShaderSource {
public:
    using CompileErrorHandler = std::function<void(const std::optional<std::string>&)>;

    struct Options {
        // Required: there is no unvetted mode.
        std::shared_ptr<ShaderVetting> vetting;
        // The device of the context current on the calling thread, or null;
        // null option: GlShaderGpu::forCurrentContext.
        std::function<std::shared_ptr<ShaderGpu>()> device;
        // Null option: std::chrono::system_clock::now.
        std::function<std::chrono::system_clock::time_point()> wallClock;
        // The size the source's frames are drawn at (the canvas at full
        // quality), read on the loading thread whenever a vet is requested.
        // Null option: 1920 × 1080.
        std::function<std::pair<int, int>()> canvasSize;
        // Times the frame budget. Null option: std::chrono::steady_clock::now.
        std::function<std::chrono::steady_clock::time_point()> budgetClock;
    };

    static constexpr const char* kGpuFailureMessage = "Shader GPU execution failed.";
    // How long frames may keep missing the frame budget before the source
    // is stopped.
    static constexpr std::chrono::seconds kOverrunStopAfter{2};

    // Throws std::invalid_argument without a vetting service.
    static std::shared_ptr<ShaderMediaSource> create(Options options);
    ~ShaderMediaSource() override;
    ShaderMediaSource(const ShaderMediaSource&) = delete;
    ShaderMediaSource& operator=(const ShaderMediaSource&) = delete;

    // None clears the source; a path reads and translates the file anew.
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
    // Sets the error of generation `version` if it is still the current one.
    void publishCompileError(std::optional<std::string> message, std::uint64_t version);
    // Checks the current program again, keeping its clock and input values,
    // and lets a source that was stopped for overrunning draw again (a
    // staged preview is checked anew this way).
    void revet();
    // Waits outside the lock for the current program's verdict; passed at
    // once without a program. For tools and tests; the render thread never
    // waits.
    VetVerdict waitForVet(std::chrono::milliseconds timeout) const;

    // One frame at `time` (host seconds) of width × height pixels (the size
    // cut to whole pixels; the program sees it uncut), or none. Never throws.
    //
    // The frame is drawn in horizontal bands into a target other than the
    // one shown, and one call spends at most kShaderFrameBudget on it: when
    // the budget runs out, the call gives the last complete frame and the
    // next call goes on with the unfinished one (its time and inputs kept).
    // A source whose frames keep missing the budget for kOverrunStopAfter,
    // or whose single band does not finish within the budget, is stopped:
    // it draws nothing and reports why through its compile error until the
    // next load or revet().
    gfx::Image renderFrame(double time, double width, double height) noexcept override;
    // Frames completed since creation. Render thread only (tools use it to
    // tell a fresh frame from the last complete one).
    std::uint64_t framesCompleted() const { return m_framesCompleted; }

    // Reads of the locked state.
    std::optional<std::string> compileError() const;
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

    // Asks for the vet of `program` with `values` (locked or not yet shared).
    std::shared_ptr<VetTicket> requestVet(const ShaderShim::Program& program,
                                          const std::map<std::string, InputValue>& values) const;

    // The frame being drawn band by band, with what it was started with.
    struct PendingFrame {
        std::size_t target = 0;
        std::shared_ptr<const ShaderPipeline> pipeline;
        KelUniformBlock uniforms;
        std::vector<std::array<float, 4>> inputs;
        std::map<std::string, std::int64_t> eventCounts;
        bool currentProgram = false;
        std::uint64_t sourceVersion = 0;
        double hostTime = 0;
        int nextRow = 0;
        std::chrono::steady_clock::time_point started;
    };

    gfx::Image renderLocked(double time, double width, double height);
    // complete: the pending frame is finished; overBudget: it goes on next
    // call; failed: it was dropped (a failed draw, or the source stopped).
    enum class BandsOutcome { complete, overBudget, failed };
    BandsOutcome drawPendingBands(ShaderGpu& gpu, ShaderTarget& target, std::uint64_t version);
    void completePending();
    void stopOverrunning(const std::string& why, std::uint64_t version);
    gfx::Image shownImage(ShaderGpu& gpu) const;
    void preparePipeline(ShaderGpu& gpu, const std::shared_ptr<const ShaderShim::Program>& program,
                         std::uint64_t version, double width, double height, const std::shared_ptr<VetTicket>& ticket);
    void failCompile(const std::string& message, std::uint64_t version);
    // Takes the verdict on the copy's input values: the values to draw with
    // (m_vettedValues) and the refusal to publish.
    void applyValuesVerdict(const FrameCopy& copy);

    const Options m_options;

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
    std::shared_ptr<VetTicket> m_vetTicket;  // the vet of m_program; null without one

    // Render state.
    static constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();
    std::weak_ptr<ShaderGpu> m_device;
    std::shared_ptr<const ShaderPipeline> m_pipelineState;
    std::vector<std::shared_ptr<ShaderTarget>> m_targetTextures;
    std::optional<std::size_t> m_shownTarget;  // the last complete frame
    std::optional<PendingFrame> m_pending;
    std::optional<double> m_secondsPerRow;  // of the last band drawn
    std::vector<std::array<float, 4>> m_lastFrameInputs;  // those of the last frame begun
    // The pipeline that has drawn a band here: its first band is not timed.
    std::weak_ptr<const ShaderPipeline> m_warmPipeline;
    // Start of the first of the frames that missed the budget in a row.
    std::optional<std::chrono::steady_clock::time_point> m_overrunSince;
    std::uint64_t m_stoppedVersion = kNone;
    std::uint64_t m_framesCompleted = 0;
    std::uint64_t m_builtVersion = kNone;
    std::pair<double, double> m_builtSize{0, 0};
    std::uint64_t m_appliedResetVersion = kNone;
    std::uint64_t m_compiledVersion = kNone;
    std::vector<ISFDocument::Input> m_activeInputs;
    std::vector<std::array<float, 4>> m_activeValues{{0, 0, 0, 0}};
    std::optional<double> m_startHostTime;
    std::optional<double> m_lastHostTime;
    std::int32_t m_frameIndex = 0;
    // The values whose vet passed last; frames use them while a newer vet
    // is pending or refused.
    std::map<std::string, InputValue> m_vettedValues;
    // The ticket whose verdict last decided whether the program compiles; a
    // program not compiled is judged again only under a newer ticket.
    std::shared_ptr<VetTicket> m_judgedTicket;
    // The ticket whose refusal of values was last published (published once).
    std::shared_ptr<VetTicket> m_refusedTicket;
    bool m_valuesRefused = false;

    // Render-thread bookkeeping of what was logged, so nothing floods.
    bool m_loggedNoDevice = false;
    bool m_hadDevice = false;
    std::optional<std::pair<int, int>> m_loggedTargetSize;
    std::optional<std::pair<int, int>> m_loggedNotDrawnSize;
    bool m_loggedException = false;
    std::atomic<bool> m_rendering{false};
    std::atomic<bool> m_loggedReentry{false};
};

}  // namespace kel::shaders
