/*
 * Compiles, allocates targets for and draws shaders on one GL context. forCurrentContext finds or
 * makes the device stored as an attachment on the current context. compile returns a cached or
 * newly linked pipeline. makeTargets allocates offscreen framebuffers. draw binds a pipeline, a
 * target, both uniform buffers and the noise texture, which is made on the first draw, then draws
 * one triangle. image wraps a target's texture, and every GL object owned here is freed through
 * the context's deletion queue.
 */
#include "shaders/gl/GlShaderGpu.h"

#include "platform/Log.h"
#include "platform/gfx/GlContext.h"
#include "platform/gfx/GlDeletionQueue.h"
#include "platform/gfx/Texture.h"
#include "shaders/gl/GlShaderPipeline.h"
#include "shaders/gl/GlShaderTarget.h"
#include "shaders/gl/GlslProgramCompiler.h"
#include "shaders/render/NoiseTexture.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cstdint>

namespace kel::shaders {

namespace {

// The attachment key: the address is what matters.
const char kAttachmentKey = 0;

constexpr GLsizeiptr kUniformBytes = sizeof(KelUniformBlock);
// Room for 128 vec4 inputs of 16 bytes each, the most that draw ever uploads.
constexpr GLsizeiptr kInputBytes = 16 * 128;

}  // namespace

std::shared_ptr<ShaderGpu> GlShaderGpu::forCurrentContext()
{
    gfx::GlContext* context = gfx::GlContext::current();
    if (!context)
        return nullptr;
    // The key is private to this file and only set below, so the stored attachment is always a
    // GlShaderGpu.
    if (auto existing = context->attachment(&kAttachmentKey))
        return std::static_pointer_cast<GlShaderGpu>(existing);
    auto device = std::make_shared<GlShaderGpu>(*context);
    context->setAttachment(&kAttachmentKey, device);
    return device;
}

GlShaderGpu::GlShaderGpu(gfx::GlContext& context)
    : m_context(context)
    , m_deletionQueue(context.deletionQueue())
{
    // Linear filtering with repeat wrapping on both axes; draw binds this one sampler to all four
    // texture units.
    glCreateSamplers(1, &m_sampler);
    glSamplerParameteri(m_sampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glSamplerParameteri(m_sampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glSamplerParameteri(m_sampler, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glSamplerParameteri(m_sampler, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glCreateVertexArrays(1, &m_vertexArray);
    // Buffer 0 holds the KelUniformBlock (binding 0) and buffer 1 the control inputs (binding 1).
    // Both get storage now and are respecified at each draw.
    glCreateBuffers(2, m_uniformBuffers);
    glNamedBufferData(m_uniformBuffers[0], kUniformBytes, nullptr, GL_STREAM_DRAW);
    glNamedBufferData(m_uniformBuffers[1], kInputBytes, nullptr, GL_STREAM_DRAW);
}

GlShaderGpu::~GlShaderGpu()
{
    // Never the context itself: it may be gone already (we die with it).
    const GLuint sampler = m_sampler;
    const GLuint vertexArray = m_vertexArray;
    const GLuint buffers[2] = {m_uniformBuffers[0], m_uniformBuffers[1]};
    // The names are copied into the closure because this object is gone by the time the queue runs
    // it.
    m_deletionQueue->release([sampler, vertexArray, buffers] {
        glDeleteSamplers(1, &sampler);
        glDeleteVertexArrays(1, &vertexArray);
        glDeleteBuffers(2, buffers);
    });
}

std::variant<std::shared_ptr<const ShaderPipeline>, std::string> GlShaderGpu::compile(const GlslProgram& program)
{
    // The key is the vertex text, a NUL, then the fragment text, so two programs share an entry
    // only when both stages match exactly.
    std::string key;
    key.reserve(program.vertexSource.size() + 1 + program.fragmentSource.size());
    key.append(program.vertexSource).push_back('\0');
    key.append(program.fragmentSource);
    if (const auto found = m_programIndex.find(key); found != m_programIndex.end()) {
        // A hit moves its entry to the front without relinking. List iterators stay valid across
        // splice, so the index needs no update.
        m_programs.splice(m_programs.begin(), m_programs, found->second);
        return std::shared_ptr<const ShaderPipeline>(found->second->second);
    }
    auto compiled = GlslProgramCompiler::compile(program);
    // A failure returns the mapped log text and is not cached, so the same text is compiled again
    // on the next call.
    if (!compiled)
        return compiled.error().message;
    // The pipeline takes over the program name from the handle and later deletes it through the
    // deletion queue.
    auto pipeline = std::make_shared<const GlShaderPipeline>(compiled->program.release(), m_deletionQueue);
    ++m_programsLinked;
    m_programs.emplace_front(key, pipeline);
    m_programIndex.emplace(std::move(key), m_programs.begin());
    // Evicts from the back, the least recently used entry; a caller still holding an evicted
    // pipeline keeps it alive. With 64 cached, linking a 65th drops the oldest.
    while (m_programs.size() > kProgramCacheSize) {
        m_programIndex.erase(m_programs.back().first);
        m_programs.pop_back();
    }
    return std::shared_ptr<const ShaderPipeline>(std::move(pipeline));
}

std::vector<std::shared_ptr<ShaderTarget>> GlShaderGpu::makeTargets(int width, int height, int count)
{
    std::vector<std::shared_ptr<ShaderTarget>> targets;
    const int limit = m_context.maxTextureSize();
    // A size outside 1 to the context's maximum texture size gives no targets at all.
    if (width < 1 || height < 1 || width > limit || height > limit)
        return targets;
    // Drains earlier errors so that the check inside the loop sees only errors from making these
    // targets.
    while (glGetError() != GL_NO_ERROR) {
    }
    for (int i = 0; i < count; ++i) {
        auto offscreen = gfx::OffscreenTarget::create(m_context, width, height, gfx::TextureFormat::rgba8);
        const GLuint framebuffer = offscreen.target().framebuffer;
        const bool complete = glCheckNamedFramebufferStatus(framebuffer, GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        // Stops at the first failed target, so the caller may get fewer than `count`, for example
        // two of three.
        if (glGetError() != GL_NO_ERROR || !complete)
            break;
        targets.push_back(std::make_shared<GlShaderTarget>(std::move(offscreen)));
    }
    return targets;
}

void GlShaderGpu::makeNoiseTexture()
{
    // Set first so a failed attempt is not retried on later draws; those draws then bind texture
    // 0.
    m_noiseTried = true;
    while (glGetError() != GL_NO_ERROR) {
    }
    auto texture =
        gfx::Texture::create(m_context, kNoiseTextureSide, kNoiseTextureSide, gfx::TextureFormat::rgba8);
    // Saves the unpack state, uploads tightly packed rows from client memory, then restores the
    // state so other code on this context keeps its own settings.
    GLint alignment = 4;
    GLint rowLength = 0;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
    GLint unpackBuffer = 0;
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpackBuffer);
    // With no pixel unpack buffer bound, the data pointer is read as client memory rather than as
    // a buffer offset.
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    // Row 0 of the texture (t = 0) is the generator's first row.
    glTextureSubImage2D(texture->name(), 0, 0, 0, kNoiseTextureSide, kNoiseTextureSide, GL_RGBA, GL_UNSIGNED_BYTE,
                        noiseTextureBytes().data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(unpackBuffer));
    if (glGetError() != GL_NO_ERROR) {
        logger("ShaderMediaSource")->error("The shader noise texture could not be made; shaders sample nothing");
        return;
    }
    // Stored only when the upload raised no GL error.
    m_noise = std::move(texture);
}

ShaderGpu::DrawResult GlShaderGpu::draw(const ShaderPipeline& pipeline, ShaderTarget& target,
                                        const KelUniformBlock& uniforms, std::span<const std::array<float, 4>> inputs)
{
    // Whatever earlier code left behind is not this shader's fault.
    for (GLenum error = glGetError(); error != GL_NO_ERROR; error = glGetError())
        logger("ShaderMediaSource")->debug("GL error 0x{:x} left before a shader draw", error);
    // Made on the first draw, when the context is current on the drawing thread.
    if (!m_noiseTried)
        makeNoiseTexture();

    const auto& glTarget = static_cast<GlShaderTarget&>(target);
    const auto& glPipeline = static_cast<const GlShaderPipeline&>(pipeline);
    const GLuint framebuffer = glTarget.offscreen().target().framebuffer;
    // An incomplete framebuffer draws nothing and returns notDrawn, which is distinct from failed.
    if (glCheckNamedFramebufferStatus(framebuffer, GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        return DrawResult::notDrawn;

    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glViewport(0, 0, target.width(), target.height());
    // Resets state that other code may have left on, so each frame opaquely overwrites the whole
    // target.
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_FRAMEBUFFER_SRGB);
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);

    glUseProgram(glPipeline.program());
    // Respecified at every draw so this draw never waits for the last one.
    glNamedBufferData(m_uniformBuffers[0], kUniformBytes, &uniforms, GL_STREAM_DRAW);
    // Uploads at least one vec4 (a zero one when there are no inputs) and at most 128; a span of
    // 200 uploads only its first 128.
    const std::size_t count = std::clamp<std::size_t>(inputs.size(), 1, 128);
    std::array<float, 4> zero{0, 0, 0, 0};
    const void* inputData = inputs.empty() ? static_cast<const void*>(zero.data()) : inputs.data();
    glNamedBufferData(m_uniformBuffers[1], static_cast<GLsizeiptr>(16 * count), inputData, GL_STREAM_DRAW);
    glBindBufferBase(GL_UNIFORM_BUFFER, 0, m_uniformBuffers[0]);
    glBindBufferBase(GL_UNIFORM_BUFFER, 1, m_uniformBuffers[1]);

    const GLuint noise = m_noise ? m_noise->name() : 0;
    const GLuint textures[4] = {noise, noise, noise, noise};
    const GLuint samplers[4] = {m_sampler, m_sampler, m_sampler, m_sampler};
    // All four texture units get the noise texture, or 0 when it could not be made, with the same
    // sampler.
    glBindTextures(0, 4, textures);
    glBindSamplers(0, 4, samplers);
    glBindVertexArray(m_vertexArray);
    // The empty vertex array carries no attributes, so the three positions come from the vertex
    // shader alone.
    glDrawArrays(GL_TRIANGLES, 0, 3);

    const GLenum error = glGetError();
    // A graphics reset also counts as failed, even when no error flag is set.
    if (error != GL_NO_ERROR || glGetGraphicsResetStatus() != GL_NO_ERROR) {
        logger("ShaderMediaSource")->debug("Shader draw failed with GL error 0x{:x}", error);
        return DrawResult::failed;
    }
    return DrawResult::completed;
}

gfx::Image GlShaderGpu::image(const ShaderTarget& target)
{
    const auto& glTarget = static_cast<const GlShaderTarget&>(target);
    // bottomFirst because GL stores texture row 0 at the bottom.
    return gfx::Image::fromTexture(glTarget.offscreen().texture(), gfx::TextureOrientation::bottomFirst);
}

}  // namespace kel::shaders
