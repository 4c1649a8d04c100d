#pragma once

#include "shaders/render/ShaderGpu.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kel::test {

// A shader device without GL: records compiles, target sizes and every
// draw's uniform block and inputs; draws constant-colour images cropped to
// the target's size; can be told to refuse a compile, a draw or targets.
class FakeShaderGpu final : public shaders::ShaderGpu {
public:
    struct Draw {
        shaders::KelUniformBlock uniforms;
        std::vector<std::array<float, 4>> inputs;
        const shaders::ShaderTarget* target = nullptr;
    };

    std::variant<std::shared_ptr<const shaders::ShaderPipeline>, std::string> compile(
        const shaders::GlslProgram& program) override;
    std::vector<std::shared_ptr<shaders::ShaderTarget>> makeTargets(int width, int height, int count) override;
    DrawResult draw(const shaders::ShaderPipeline& pipeline, shaders::ShaderTarget& target,
                    const shaders::KelUniformBlock& uniforms, std::span<const std::array<float, 4>> inputs) override;
    // Records one `draws` entry per frame (at its first band) and each band.
    DrawResult drawBand(const shaders::ShaderPipeline& pipeline, shaders::ShaderTarget& target,
                        const shaders::KelUniformBlock& uniforms, std::span<const std::array<float, 4>> inputs,
                        int firstRow, int rowCount, std::chrono::nanoseconds timeout) override;
    gfx::Image image(const shaders::ShaderTarget& target) override;

    // Fragment texts compiled, in order.
    std::vector<std::string> compiles;
    std::vector<std::pair<int, int>> targetRequests;
    std::vector<Draw> draws;
    // A compile whose fragment text contains this fails with `compileLog`.
    std::optional<std::string> refuseCompileContaining;
    std::string compileLog = "shader:3: error: 'nope' undeclared";
    struct Band {
        int firstRow = 0;
        int rowCount = 0;
        std::chrono::nanoseconds timeout{0};
        const shaders::ShaderTarget* target = nullptr;
    };
    std::vector<Band> bands;
    // The target of every image() asked for, in order.
    std::vector<const shaders::ShaderTarget*> imageRequests;
    // Called for every band drawn, before its result: a test advances its
    // clock here by what the band "cost" (and may change nextDrawResult).
    std::function<void(const Band&, const shaders::KelUniformBlock&)> onBand;
    DrawResult nextDrawResult = DrawResult::completed;
    bool refuseTargets = false;
};

}  // namespace kel::test
