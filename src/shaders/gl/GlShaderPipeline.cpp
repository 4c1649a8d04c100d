/*
 * Owns one linked GL program name and, on destruction, hands its deletion to the context's
 * deletion queue, so the pipeline itself never calls GL when dropped.
 */
#include "shaders/gl/GlShaderPipeline.h"

#include "platform/gfx/GlDeletionQueue.h"

#include <epoxy/gl.h>

namespace kel::shaders {

GlShaderPipeline::GlShaderPipeline(unsigned program, std::shared_ptr<gfx::GlDeletionQueue> deletionQueue)
    : m_program(program)
    , m_deletionQueue(std::move(deletionQueue))
{
}

GlShaderPipeline::~GlShaderPipeline()
{
    const GLuint program = m_program;
    m_deletionQueue->release([program] { glDeleteProgram(program); });
}

}  // namespace kel::shaders
