#pragma once

#include "shaders/render/ShaderGpu.h"

#include <list>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <unordered_map>

namespace kel::gfx {
class GlContext;
class GlDeletionQueue;
class Texture;
}  // namespace kel::gfx

namespace kel::shaders {

class GlShaderPipeline;

// The shader device of one GL context: linked programs cached by their exact
// text (least recently used, kProgramCacheSize of them; failures are not
// cached), the noise texture with its repeating sampler, the empty vertex
// array and the two uniform buffers. One per context, kept as the context's
// attachment; used only on the thread where the context is current. Its GL
// objects release through the context's deletion queue, so it may outlive
// the context harmlessly.
class GlShaderGpu final : public ShaderGpu {
public:
    static constexpr std::size_t kProgramCacheSize = 64;

    // The device of the context current on the calling thread, made on first
    // use; null without a current context.
    static std::shared_ptr<ShaderGpu> forCurrentContext();

    explicit GlShaderGpu(gfx::GlContext& context);
    ~GlShaderGpu() override;
    GlShaderGpu(const GlShaderGpu&) = delete;
    GlShaderGpu& operator=(const GlShaderGpu&) = delete;

    std::variant<std::shared_ptr<const ShaderPipeline>, std::string> compile(const GlslProgram& program) override;
    std::vector<std::shared_ptr<ShaderTarget>> makeTargets(int width, int height, int count) override;
    DrawResult draw(const ShaderPipeline& pipeline, ShaderTarget& target, const KelUniformBlock& uniforms,
                    std::span<const std::array<float, 4>> inputs) override;
    gfx::Image image(const ShaderTarget& target) override;

    // Programs linked since construction (cache misses that succeeded).
    std::size_t programsLinked() const { return m_programsLinked; }

private:
    void makeNoiseTexture();

    gfx::GlContext& m_context;
    std::shared_ptr<gfx::GlDeletionQueue> m_deletionQueue;
    using CacheEntry = std::pair<std::string, std::shared_ptr<const GlShaderPipeline>>;
    std::list<CacheEntry> m_programs;  // most recently used first
    std::unordered_map<std::string, std::list<CacheEntry>::iterator> m_programIndex;
    std::size_t m_programsLinked = 0;
    std::shared_ptr<gfx::Texture> m_noise;
    bool m_noiseTried = false;
    unsigned m_sampler = 0;
    unsigned m_vertexArray = 0;
    unsigned m_uniformBuffers[2] = {0, 0};
};

}  // namespace kel::shaders
