/*
 * Compiles both stages, links them and returns the program in an owning handle. The handle's moves
 * transfer the GL name and its destructor deletes it. Compiler and linker logs pass through
 * CompilerLogMapper so that their line numbers name the source part, and the intermediate shader
 * objects are deleted on both the failure and the success path.
 */
#include "shaders/gl/GlslProgramCompiler.h"

#include "platform/gfx/GlShaderCompiling.h"
#include "shaders/translate/CompilerLogMapper.h"

#include <epoxy/gl.h>

#include <utility>

namespace kel::shaders {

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
    // Self-move does nothing; otherwise the held program is deleted before the other's name is
    // taken.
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
    const gfx::GlBuildResult vertex = gfx::compileShader(gfx::ShaderStage::vertex, program.vertexSource);
    const gfx::GlBuildResult fragment = gfx::compileShader(gfx::ShaderStage::fragment, program.fragmentSource);
    // Shader objects are not needed after linking or a failure; deleting them once linked leaves
    // the program intact.
    const auto dropShaders = [&] {
        glDeleteShader(vertex.id);
        glDeleteShader(fragment.id);
    };
    if (!vertex.ok || !fragment.ok) {
        dropShaders();
        std::string log = mapper.combine(fragment.log, vertex.log, {});
        return Error{log.empty() ? "shader compilation failed without a message" : log};
    }

    const gfx::GlBuildResult link = gfx::linkProgram(vertex.id, fragment.id);
    // Owned at once, so a failed link deletes the program when `linked` goes out of scope.
    GlProgramHandle linked(link.id);
    dropShaders();

    std::string log = mapper.combine(fragment.log, vertex.log, link.log);
    if (!link.ok) {
        return Error{log.empty() ? "shader program linking failed without a message" : log};
    }
    // A success still carries the mapped warnings.
    return CompiledGlslProgram{std::move(linked), std::move(log)};
}

}  // namespace kel::shaders
