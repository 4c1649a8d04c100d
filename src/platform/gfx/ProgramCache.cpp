#include "platform/gfx/ProgramCache.h"

#include "platform/Log.h"
#include "platform/gfx/ShaderLibrary.h"

#include <epoxy/gl.h>

namespace kel::gfx {

namespace {

const auto& log()
{
    static const auto logger = kel::logger("gfx");
    return logger;
}

std::string shaderLog(GLuint shader)
{
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    std::string text(static_cast<std::size_t>(std::max(length, 1)), '\0');
    GLsizei written = 0;
    glGetShaderInfoLog(shader, length, &written, text.data());
    text.resize(static_cast<std::size_t>(written));
    return text;
}

std::string programLog(GLuint program)
{
    GLint length = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    std::string text(static_cast<std::size_t>(std::max(length, 1)), '\0');
    GLsizei written = 0;
    glGetProgramInfoLog(program, length, &written, text.data());
    text.resize(static_cast<std::size_t>(written));
    return text;
}

// Compiles one stage; 0 and the info log on failure.
GLuint compile(GLenum stage, const std::string& source, std::string& error)
{
    GLuint shader = glCreateShader(stage);
    const char* text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        error = shaderLog(shader);
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

}  // namespace

ProgramCache::ProgramCache(std::size_t capacity)
    : m_capacity(capacity)
{
}

ProgramCache::~ProgramCache()
{
    for (auto& entry : m_entries)
        glDeleteProgram(entry.second.id);
    if (m_vertexShader)
        glDeleteShader(m_vertexShader);
}

const Program* ProgramCache::get(const std::string& fragmentSource, const std::vector<std::string>& uniformNames)
{
    if (auto found = m_index.find(fragmentSource); found != m_index.end()) {
        m_entries.splice(m_entries.begin(), m_entries, found->second);
        return &found->second->second;
    }
    if (m_failed.count(fragmentSource))
        return nullptr;

    ++m_compiled;
    std::string error;
    if (!m_vertexShader) {
        m_vertexShader = compile(GL_VERTEX_SHADER, shaderlib::kVertexShader, error);
        if (!m_vertexShader) {
            log()->error("vertex shader failed to compile: {}", error);
            m_failed.insert(fragmentSource);
            return nullptr;
        }
    }
    GLuint fragment = compile(GL_FRAGMENT_SHADER, fragmentSource, error);
    if (!fragment) {
        log()->error("generated program failed to compile: {}\n{}", error, fragmentSource);
        m_failed.insert(fragmentSource);
        return nullptr;
    }
    GLuint program = glCreateProgram();
    glAttachShader(program, m_vertexShader);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    glDetachShader(program, fragment);
    glDeleteShader(fragment);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked) {
        log()->error("generated program failed to link: {}\n{}", programLog(program), fragmentSource);
        glDeleteProgram(program);
        m_failed.insert(fragmentSource);
        return nullptr;
    }

    Program entry;
    entry.id = program;
    entry.locations.reserve(uniformNames.size());
    for (const auto& name : uniformNames)
        entry.locations.push_back(glGetUniformLocation(program, name.c_str()));

    if (m_entries.size() >= m_capacity) {
        glDeleteProgram(m_entries.back().second.id);
        m_index.erase(m_entries.back().first);
        m_entries.pop_back();
    }
    m_entries.emplace_front(fragmentSource, std::move(entry));
    m_index.emplace(fragmentSource, m_entries.begin());
    return &m_entries.front().second;
}

}  // namespace kel::gfx
