/*
 * Wraps GL shader compilation and program linking so that each returns its object, its status and
 * its info log together. Neither function deletes anything, and both need a current context.
 */
#include "platform/gfx/GlShaderCompiling.h"

#include <epoxy/gl.h>

namespace kel::gfx {

namespace {

// The info log of a shader or a program, read through the matching pair of
// GL getters.
template <typename GetLength, typename GetText>
std::string infoLog(GLuint object, GetLength getLength, GetText getText)
{
    GLint length = 0;
    getLength(object, GL_INFO_LOG_LENGTH, &length);
    // GL's log length counts the terminating zero, so 0 or 1 means no text.
    if (length <= 1) {
        return {};
    }
    std::string log(static_cast<std::size_t>(length), '\0');
    GLsizei written = 0;
    getText(object, length, &written, log.data());
    // `written` excludes the zero: a reported length of 12 gives 11 characters.
    log.resize(static_cast<std::size_t>(written));
    return log;
}

}  // namespace

GlBuildResult compileShader(ShaderStage stage, const std::string& source)
{
    GlBuildResult shader;
    shader.id = glCreateShader(stage == ShaderStage::vertex ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER);
    const GLchar* text = source.data();
    const auto length = static_cast<GLint>(source.size());
    // With an explicit length, GL does not need a NUL at the end of the source.
    glShaderSource(shader.id, 1, &text, &length);
    glCompileShader(shader.id);
    GLint status = GL_FALSE;
    glGetShaderiv(shader.id, GL_COMPILE_STATUS, &status);
    shader.ok = status == GL_TRUE;
    shader.log = infoLog(shader.id, glGetShaderiv, glGetShaderInfoLog);
    return shader;
}

GlBuildResult linkProgram(unsigned vertexShader, unsigned fragmentShader)
{
    GlBuildResult program;
    program.id = glCreateProgram();
    glAttachShader(program.id, vertexShader);
    glAttachShader(program.id, fragmentShader);
    glLinkProgram(program.id);
    GLint status = GL_FALSE;
    glGetProgramiv(program.id, GL_LINK_STATUS, &status);
    program.ok = status == GL_TRUE;
    program.log = infoLog(program.id, glGetProgramiv, glGetProgramInfoLog);
    // Detaching after the link leaves the linked program usable and lets the caller delete the
    // shaders.
    glDetachShader(program.id, vertexShader);
    glDetachShader(program.id, fragmentShader);
    return program;
}

}  // namespace kel::gfx
