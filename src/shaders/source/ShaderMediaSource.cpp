#include "shaders/source/ShaderMediaSource.h"

#include "platform/Log.h"
#include "platform/ReadWholeFile.h"
#include "shaders/gl/GlShaderGpu.h"

#include <filesystem>
#include <stdexcept>

namespace kel::shaders {

namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no
// cut sequence.
bool isStrictUtf8(std::string_view text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0)
                low = 0xA0;  // overlong
            if (c == 0xED)
                high = 0x9F;  // surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0)
                low = 0x90;  // overlong
            if (c == 0xF4)
                high = 0x8F;  // above U+10FFFF
        } else {
            return false;
        }
        if (end - p < length)
            return false;
        if (p[1] < low || p[1] > high)
            return false;
        for (int i = 2; i < length; ++i)
            if (p[i] < 0x80 || p[i] > 0xBF)
                return false;
        p += length;
    }
    return true;
}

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
    if (!options.vetting)
        throw std::invalid_argument("ShaderMediaSource needs a vetting service");
    if (!options.device)
        options.device = &GlShaderGpu::forCurrentContext;
    if (!options.wallClock)
        options.wallClock = [] { return std::chrono::system_clock::now(); };
    return std::shared_ptr<ShaderMediaSource>(new ShaderMediaSource(std::move(options)));
}

ShaderMediaSource::ShaderMediaSource(Options options)
    : m_options(std::move(options))
    , m_logger(kel::logger("ShaderMediaSource"))
{
}

ShaderMediaSource::~ShaderMediaSource() = default;

void ShaderMediaSource::load(std::optional<std::string> path)
{
    if (!path) {
        configure(nullptr, std::nullopt, false, std::nullopt, nullptr);
        return;
    }
    const std::string name = std::filesystem::path(*path).filename().string();
    std::optional<std::string> error;
    std::shared_ptr<const ShaderShim::Program> translated;
    auto read = readRegularFile(*path);
    if (!read) {
        error = "Could not read shader file \"" + name + "\": " + read.error().message;
    } else if (!*read) {
        error = "Could not read shader file \"" + name + "\": No such file or directory";
    } else if (!isStrictUtf8(**read)) {
        error = "Shader file \"" + name + "\" is not valid UTF-8 text.";
    } else {
        try {
            translated = std::make_shared<const ShaderShim::Program>(ShaderShim::translate(**read));
        } catch (const ISFDocument::Failure& failure) {
            error = failure.message;
        } catch (const std::exception& exception) {
            error = exception.what();
        }
    }
    std::shared_ptr<VetTicket> ticket = translated ? m_options.vetting->request(translated->glsl) : nullptr;
    configure(std::move(translated), std::move(path), true, std::move(error), std::move(ticket));
}

void ShaderMediaSource::loadSource(std::string_view text)
{
    std::optional<std::string> error;
    std::shared_ptr<const ShaderShim::Program> translated;
    try {
        translated = std::make_shared<const ShaderShim::Program>(ShaderShim::translate(text));
    } catch (const ISFDocument::Failure& failure) {
        error = failure.message;
    } catch (const std::exception& exception) {
        error = exception.what();
    }
    std::shared_ptr<VetTicket> ticket = translated ? m_options.vetting->request(translated->glsl) : nullptr;
    configure(std::move(translated), std::nullopt, true, std::move(error), std::move(ticket));
}

void ShaderMediaSource::configure(std::shared_ptr<const ShaderShim::Program> program, std::optional<std::string> url,
                                  bool configured, std::optional<std::string> error,
                                  std::shared_ptr<VetTicket> ticket)
{
    CompileErrorHandler handler;
    {
        std::lock_guard lock(m_stateLock);
        const bool keepClock = configured && m_isConfigured && sameLocation(m_currentURL, url);
        if (!keepClock)
            ++m_resetVersion;
        m_program = std::move(program);
        m_inputValues.clear();
        if (m_program)
            for (const auto& input : m_program->inputs)
                m_inputValues[input.name] = input.defaultValue;
        m_eventCounts.clear();
        m_isConfigured = configured;
        m_currentURL = std::move(url);
        ++m_sourceVersion;
        m_compileError = error;
        m_vetTicket = m_program ? std::move(ticket) : nullptr;
        handler = m_compileErrorHandler;
    }
    if (handler)
        handler(error);
}

void ShaderMediaSource::setInputValue(const std::string& name, const InputValue& value)
{
    std::lock_guard lock(m_stateLock);
    if (!m_program)
        return;
    for (const auto& input : m_program->inputs) {
        if (input.name != name)
            continue;
        if (input.kind != ISFDocument::Input::Kind::event)
            m_inputValues[name] = input.sanitize(value);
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
            ++m_eventCounts[name];
            return;
        }
    }
}

void ShaderMediaSource::setCompileErrorHandler(CompileErrorHandler handler)
{
    std::optional<std::string> current;
    {
        std::lock_guard lock(m_stateLock);
        m_compileErrorHandler = handler;
        current = m_compileError;
    }
    if (handler)
        handler(current);
}

void ShaderMediaSource::publishCompileError(std::optional<std::string> message, std::uint64_t version)
{
    CompileErrorHandler handler;
    {
        std::lock_guard lock(m_stateLock);
        if (m_sourceVersion != version)
            return;
        m_compileError = message;
        handler = m_compileErrorHandler;
    }
    if (handler)
        handler(message);
}

VetVerdict ShaderMediaSource::waitForVet(std::chrono::milliseconds timeout) const
{
    std::shared_ptr<VetTicket> ticket;
    {
        std::lock_guard lock(m_stateLock);
        ticket = m_vetTicket;
    }
    return ticket ? ticket->wait(timeout) : VetVerdict::passed();
}

std::optional<std::string> ShaderMediaSource::compileError() const
{
    std::lock_guard lock(m_stateLock);
    return m_compileError;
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
