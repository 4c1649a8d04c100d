/*
 * Loads ISF text from a file or a string, translates it, asks the vetting service to judge the
 * result, and keeps program, input values, event counts, compile error and notice under
 * m_stateLock. Every load increments m_loadGeneration, and a file load finishing after a newer
 * load or clear is dropped, both before the vet and again in install. sourceVersion counts each
 * installed program and re-vet; resetVersion counts each change that should restart the clock.
 * Handlers are copied under the lock and called only after it is released.
 */
#include "shaders/source/ShaderMediaSource.h"

#include "platform/Log.h"
#include "shaders/render/ShaderFrameValues.h"
#include "shaders/text/ShaderFileText.h"

#include <filesystem>
#include <stdexcept>
#include <tuple>

namespace kel::shaders {

namespace {

// Two locations match when both are absent, or when both paths are equal once made absolute and
// lexically normalised. If absolute fails, the raw text is normalised instead. So "a/../b.fs" and
// "./b.fs" match; symlinks are not resolved.
bool sameLocation(const std::optional<std::string>& a, const std::optional<std::string>& b)
{
    if (!a || !b)
        return !a && !b;
    std::error_code error;
    const auto normal = [&error](const std::string& text) {
        auto absolute = std::filesystem::absolute(text, error);
        return (error ? std::filesystem::path(text) : absolute).lexically_normal();
    };
    return normal(*a) == normal(*b);
}

}  // namespace

std::shared_ptr<ShaderMediaSource> ShaderMediaSource::create(Options options)
{
    // A vetting service and hosts are required; the wall clock and canvas size fall back to system
    // time and 1920 × 1080.
    if (!options.vetting)
        throw std::invalid_argument("ShaderMediaSource needs a vetting service");
    if (!options.hosts)
        throw std::invalid_argument("ShaderMediaSource needs shader hosts");
    if (!options.wallClock)
        options.wallClock = [] { return std::chrono::system_clock::now(); };
    if (!options.canvasSize)
        options.canvasSize = [] { return std::pair<int, int>{1920, 1080}; };
    // Plain new, because the constructor is private.
    return std::shared_ptr<ShaderMediaSource>(new ShaderMediaSource(std::move(options)));
}

// Each source opens its own channel during construction.
ShaderMediaSource::ShaderMediaSource(Options options)
    : m_options(std::move(options))
    , m_channel(m_options.hosts->open())
    , m_logger(kel::logger("ShaderMediaSource"))
{
}

ShaderMediaSource::~ShaderMediaSource() = default;

// The vet sees inputs packed with no event counts, so every event reads 0. The canvas size is
// asked of the options afresh on each request.
std::shared_ptr<VetTicket> ShaderMediaSource::requestVet(const ShaderShim::Program& program,
                                                         const std::map<std::string, InputValue>& values) const
{
    VetSubject subject;
    subject.program = program.glsl;
    subject.inputs = packInputValues(program.inputs, values, {});
    std::tie(subject.canvasWidth, subject.canvasHeight) = m_options.canvasSize();
    return m_options.vetting->request(subject);
}

void ShaderMediaSource::load(std::optional<std::string> path)
{
    // Incremented first, so even a clear supersedes a file load still pending on the executor.
    const std::uint64_t generation = ++m_loadGeneration;
    if (!path) {
        configure(nullptr, std::nullopt, false, std::nullopt, nullptr);
        return;
    }
    // Without a load executor the file is read and translated synchronously on the caller's
    // thread.
    if (!m_options.loadExecutor) {
        loadFile(*path, generation);
        return;
    }
    // A load queued for a source that is destroyed before it runs does nothing.
    m_options.loadExecutor([weak = weak_from_this(), path = std::move(*path), generation] {
        if (const auto self = weak.lock())
            self->loadFile(path, generation);
    });
}

void ShaderMediaSource::loadFile(const std::string& path, std::uint64_t generation)
{
    // An early check skips reading and translating a load that is already superseded.
    if (m_loadGeneration.load() != generation)
        return;
    std::optional<std::string> error;
    std::shared_ptr<const ShaderShim::Program> translated;
    ShaderFileText read = readShaderFileText(path);
    // A read failure and a translation failure both end as an error with no program; install still
    // runs, so the error is published.
    if (!read.text) {
        error = std::move(read.error);
    } else {
        try {
            translated = std::make_shared<const ShaderShim::Program>(ShaderShim::translate(*read.text));
        } catch (const ISFDocument::Failure& failure) {
            error = failure.message;
        } catch (const std::exception& exception) {
            error = exception.what();
        }
    }
    // Checked again to spare the vet a superseded program; install() checks
    // under the lock.
    if (m_loadGeneration.load() != generation)
        return;
    std::shared_ptr<VetTicket> ticket = translated ? requestVet(*translated, {}) : nullptr;
    // The path becomes the URL, and the generation lets install drop this result if a newer load
    // slipped in meanwhile.
    install(std::move(translated), path, true, std::move(error), std::move(ticket), generation);
}

void ShaderMediaSource::loadSource(std::string_view text)
{
    // A string load supersedes pending file loads but is installed with no generation check, since
    // it completes here.
    ++m_loadGeneration;
    std::optional<std::string> error;
    std::shared_ptr<const ShaderShim::Program> translated;
    try {
        translated = std::make_shared<const ShaderShim::Program>(ShaderShim::translate(text));
    } catch (const ISFDocument::Failure& failure) {
        error = failure.message;
    } catch (const std::exception& exception) {
        error = exception.what();
    }
    std::shared_ptr<VetTicket> ticket = translated ? requestVet(*translated, {}) : nullptr;
    configure(std::move(translated), std::nullopt, true, std::move(error), std::move(ticket));
}

void ShaderMediaSource::configure(std::shared_ptr<const ShaderShim::Program> program, std::optional<std::string> url,
                                  bool configured, std::optional<std::string> error,
                                  std::shared_ptr<VetTicket> ticket)
{
    // No generation is passed, so install skips the staleness check.
    install(std::move(program), std::move(url), configured, std::move(error), std::move(ticket), std::nullopt);
}

void ShaderMediaSource::install(std::shared_ptr<const ShaderShim::Program> program, std::optional<std::string> url,
                                bool configured, std::optional<std::string> error, std::shared_ptr<VetTicket> ticket,
                                std::optional<std::uint64_t> loadGeneration)
{
    CompileErrorHandler handler;
    {
        std::lock_guard lock(m_stateLock);
        // A clear or another load came after this file load was asked for.
        if (loadGeneration && *loadGeneration != m_loadGeneration.load())
            return;
        // The clock survives only when both the old and new states are configured at the same
        // location, where two absent URLs count as equal. Reloading the same file, or loading one
        // string after another, keeps it; switching files or clearing increments resetVersion.
        const bool keepClock = configured && m_isConfigured && sameLocation(m_currentURL, url);
        if (!keepClock)
            ++m_resetVersion;
        m_program = std::move(program);
        // Input values return to their defaults and event counts empty on every install, even when
        // the clock is kept.
        m_inputValues.clear();
        if (m_program)
            for (const auto& input : m_program->inputs)
                m_inputValues[input.name] = input.defaultValue;
        m_eventCounts.clear();
        m_isConfigured = configured;
        m_currentURL = std::move(url);
        ++m_sourceVersion;
        m_compileError = error;
        // Without a program the ticket is dropped, so waitForVet reports passed.
        m_vetTicket = m_program ? std::move(ticket) : nullptr;
        handler = m_compileErrorHandler;
    }
    // Cleared: its host has nothing more to draw, nor anything to say.
    if (!configured) {
        // This runs after the lock is released, since publishNotice takes the lock itself.
        m_channel->end();
        publishNotice(std::nullopt);
    }
    // The handler also gets a nullopt error, which tells it any earlier error is gone.
    if (handler)
        handler(error);
}

void ShaderMediaSource::setInputValue(const std::string& name, const InputValue& value)
{
    std::lock_guard lock(m_stateLock);
    // Unknown names, event inputs and values equal after sanitising are ignored; only a real
    // change requests a new vet.
    if (!m_program)
        return;
    for (const auto& input : m_program->inputs) {
        if (input.name != name)
            continue;
        if (input.kind == ISFDocument::Input::Kind::event)
            return;
        const InputValue sanitized = input.sanitize(value);
        auto& stored = m_inputValues[name];
        if (stored == sanitized)
            return;
        stored = sanitized;
        // Requesting never blocks and never calls back into the source, so
        // it may happen under the lock, which keeps values and ticket paired.
        m_vetTicket = requestVet(*m_program, m_inputValues);
        return;
    }
}

void ShaderMediaSource::triggerEvent(const std::string& name)
{
    std::lock_guard lock(m_stateLock);
    if (!m_program)
        return;
    for (const auto& input : m_program->inputs) {
        if (input.name == name && input.kind == ISFDocument::Input::Kind::event) {
            // Counts only ever go up here; each trigger adds one.
            ++m_eventCounts[name];
            return;
        }
    }
}

void ShaderMediaSource::setCompileErrorHandler(CompileErrorHandler handler)
{
    installHandler(m_compileErrorHandler, m_compileError, std::move(handler));
}

void ShaderMediaSource::setNoticeHandler(CompileErrorHandler handler)
{
    installHandler(m_noticeHandler, m_notice, std::move(handler));
}

// Stores the handler and calls it at once with the current value, outside the lock. A null handler
// only clears the slot. Notices use the same handler type as compile errors.
void ShaderMediaSource::installHandler(CompileErrorHandler& slot, const std::optional<std::string>& value,
                                       CompileErrorHandler handler)
{
    std::optional<std::string> current;
    {
        std::lock_guard lock(m_stateLock);
        slot = handler;
        current = value;
    }
    if (handler)
        handler(current);
}

void ShaderMediaSource::publishNotice(std::optional<std::string> message)
{
    CompileErrorHandler handler;
    {
        std::lock_guard lock(m_stateLock);
        // A repeated notice is not republished.
        if (m_notice == message)
            return;
        m_notice = message;
        handler = m_noticeHandler;
    }
    if (handler)
        handler(message);
}

void ShaderMediaSource::publishCompileError(std::optional<std::string> message, std::uint64_t version)
{
    CompileErrorHandler handler;
    {
        std::lock_guard lock(m_stateLock);
        // A result for a program already replaced by an install or a re-vet is discarded.
        if (m_sourceVersion != version)
            return;
        m_compileError = message;
        handler = m_compileErrorHandler;
    }
    if (handler)
        handler(message);
}

void ShaderMediaSource::revet()
{
    CompileErrorHandler handler;
    {
        std::lock_guard lock(m_stateLock);
        // With no program there is nothing to vet, and the handler is not called.
        if (!m_program)
            return;
        // A new generation: the renderer compiles it after the verdict and
        // forgets a stop of the old one; the clock and inputs stay, and the
        // vet judges the values the frames will use.
        ++m_sourceVersion;
        m_vetTicket = requestVet(*m_program, m_inputValues);
        m_compileError.reset();
        handler = m_compileErrorHandler;
    }
    if (handler)
        handler(std::nullopt);
}

VetVerdict ShaderMediaSource::waitForVet(std::chrono::milliseconds timeout) const
{
    std::shared_ptr<VetTicket> ticket;
    {
        std::lock_guard lock(m_stateLock);
        ticket = m_vetTicket;
    }
    // No ticket (no program, or cleared) counts as passed without waiting.
    return ticket ? ticket->wait(timeout) : VetVerdict::passed();
}

std::optional<std::string> ShaderMediaSource::compileError() const
{
    std::lock_guard lock(m_stateLock);
    return m_compileError;
}

bool ShaderMediaSource::failed() const noexcept
{
    std::lock_guard lock(m_stateLock);
    // True whenever any compile error is stored, including one set by the renderer through
    // publishCompileError.
    return m_compileError.has_value();
}

std::optional<std::string> ShaderMediaSource::notice() const
{
    std::lock_guard lock(m_stateLock);
    return m_notice;
}

std::map<std::string, InputValue> ShaderMediaSource::inputValues() const
{
    std::lock_guard lock(m_stateLock);
    return m_inputValues;
}

std::uint64_t ShaderMediaSource::sourceVersion() const
{
    std::lock_guard lock(m_stateLock);
    return m_sourceVersion;
}

std::uint64_t ShaderMediaSource::resetVersion() const
{
    std::lock_guard lock(m_stateLock);
    return m_resetVersion;
}

std::optional<std::string> ShaderMediaSource::currentURL() const
{
    std::lock_guard lock(m_stateLock);
    return m_currentURL;
}

}  // namespace kel::shaders
