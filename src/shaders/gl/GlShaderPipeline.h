#pragma once

#include "shaders/render/ShaderGpu.h"

#include <memory>

namespace kel::gfx {
class GlDeletionQueue;
}

namespace kel::shaders {

// A linked GL program of a translated shader. Made and used on the thread of
// its context; may be dropped anywhere: it deletes the program through the
// context's deletion queue (at once with the context current here, later on
// its thread otherwise, not at all once the context is gone).
class GlShaderPipeline final : public ShaderPipeline {
public:
    GlShaderPipeline(unsigned program, std::shared_ptr<gfx::GlDeletionQueue> deletionQueue);
    ~GlShaderPipeline() override;
    GlShaderPipeline(const GlShaderPipeline&) = delete;
    GlShaderPipeline& operator=(const GlShaderPipeline&) = delete;

    unsigned program() const { return m_program; }

private:
    unsigned m_program;
    std::shared_ptr<gfx::GlDeletionQueue> m_deletionQueue;
};

}  // namespace kel::shaders
