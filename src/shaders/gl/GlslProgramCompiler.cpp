#include "shaders/gl/GlslProgramCompiler.h"

#include "shaders/translate/CompilerLogMapper.h"

#include <epoxy/gl.h>

#include <utility>

namespace kel::shaders {

namespace {

std::string shaderLog(GLuint shader)
{
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    if (length <= 1) {
        return {};
    }
    std::string log(static_cast<std::size_t>(length), '\0');
    GLsizei written = 0;
    glGetShaderInfoLog(shader, length, &written, log.data());
    log.resize(static_cast<std::size_t>(written));
    return log;
}

std::string programLog(GLuint program)
{
    GLint length = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    if (length <= 1) {
        return {};
    }
    std::string log(static_cast<std::size_t>(length), '\0');
    GLsizei written = 0;
    glGetProgramInfoLog(program, length, &written, log.data());
    log.resize(static_cast<std::size_t>(written));
    return log;
}

struct CompiledShader {
    GLuint id = 0;
    bool ok = false;
    std::string log;
};

CompiledShader compileShader(GLenum stage, const std::string& source)
{
    CompiledShader shader;
    shader.id = glCreateShader(stage);
    // The explicit length keeps a NUL inside the text from cutting it short.
    const GLchar* text = source.data();
    const auto length = static_cast<GLint>(source.size());
    glShaderSource(shader.id, 1, &text, &length);
    glCompileShader(shader.id);
    GLint status = GL_FALSE;
    glGetShaderiv(shader.id, GL_COMPILE_STATUS, &status);
    shader.ok = status == GL_TRUE;
    shader.log = shaderLog(shader.id);
    return shader;
}

}  // namespace

GlProgramHandle::~GlProgramHandle()
{
    if (m_id != 0) {
        glDeleteProgram(m_id);
    }
}

GlProgramHandle::GlProgramHandle(GlProgramHandle&& other) noexcept
    : m_id(std::exchange(other.m_id, 0))
{
}

GlProgramHandle& GlProgramHandle::operator=(GlProgramHandle&& other) noexcept
{
    if (this != &other) {
        if (m_id != 0) {
            glDeleteProgram(m_id);
        }
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

unsigned int GlProgramHandle::release()
{
    return std::exchange(m_id, 0);
}

Result<CompiledGlslProgram> GlslProgramCompiler::compile(const GlslProgram& program)
{
    const CompilerLogMapper mapper(program.lineMap);
    CompiledShader vertex = compileShader(GL_VERTEX_SHADER, program.vertexSource);
    CompiledShader fragment = compileShader(GL_FRAGMENT_SHADER, program.fragmentSource);
    const auto dropShaders = [&] {
        glDeleteShader(vertex.id);
        glDeleteShader(fragment.id);
    };
    if (!vertex.ok || !fragment.ok) {
        dropShaders();
        std::string log = mapper.combine(fragment.log, vertex.log, {});
        return Error{log.empty() ? "shader compilation failed without a message" : log};
    }

    GlProgramHandle linked(glCreateProgram());
    glAttachShader(linked.id(), vertex.id);
    glAttachShader(linked.id(), fragment.id);
    glLinkProgram(linked.id());
    GLint status = GL_FALSE;
    glGetProgramiv(linked.id(), GL_LINK_STATUS, &status);
    const std::string linkLog = programLog(linked.id());
    glDetachShader(linked.id(), vertex.id);
    glDetachShader(linked.id(), fragment.id);
    dropShaders();

    std::string log = mapper.combine(fragment.log, vertex.log, linkLog);
    if (status != GL_TRUE) {
        return Error{log.empty() ? "shader program linking failed without a message" : log};
    }
    return CompiledGlslProgram{std::move(linked), std::move(log)};
}

}  // namespace kel::shaders
