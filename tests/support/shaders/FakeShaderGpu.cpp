/*
 * Stands in for a GPU device: compile keeps the fragment text in a pipeline or returns compileLog,
 * targets know only their size, draw and drawBand record their uniforms and inputs, and image
 * returns a constant colour sized to the target. Public fields set by the test steer failures, and
 * those filled by each call let it check what was asked.
 */
#include "support/shaders/FakeShaderGpu.h"

namespace kel::test {

namespace {

struct FakePipeline final : shaders::ShaderPipeline {
    std::string text;
};

struct FakeTarget final : shaders::ShaderTarget {
    FakeTarget(int w, int h)
        : w(w)
        , h(h)
    {
    }
    int width() const override { return w; }
    int height() const override { return h; }
    int w;
    int h;
};

}  // namespace

std::variant<std::shared_ptr<const shaders::ShaderPipeline>, std::string> FakeShaderGpu::compile(
    const shaders::GlslProgram& program)
{
    // Recorded before the refusal check, so refused compiles appear too.
    compiles.push_back(program.fragmentSource);
    if (refuseCompileContaining && program.fragmentSource.find(*refuseCompileContaining) != std::string::npos)
        return compileLog;
    auto pipeline = std::make_shared<FakePipeline>();
    pipeline->text = program.fragmentSource;
    return std::shared_ptr<const shaders::ShaderPipeline>(std::move(pipeline));
}

std::vector<std::shared_ptr<shaders::ShaderTarget>> FakeShaderGpu::makeTargets(int width, int height, int count)
{
    // The size is recorded even when targets are refused or count is zero or less, both of which
    // yield an empty vector.
    targetRequests.emplace_back(width, height);
    std::vector<std::shared_ptr<shaders::ShaderTarget>> targets;
    if (refuseTargets)
        return targets;
    for (int i = 0; i < count; ++i)
        targets.push_back(std::make_shared<FakeTarget>(width, height));
    return targets;
}

shaders::ShaderGpu::DrawResult FakeShaderGpu::draw(const shaders::ShaderPipeline&, shaders::ShaderTarget& target,
                                                   const shaders::KelUniformBlock& uniforms,
                                                   std::span<const std::array<float, 4>> inputs)
{
    // nextDrawResult is not reset here, so every draw fails the same way until the test sets it
    // back; a failed draw is not recorded.
    if (nextDrawResult != DrawResult::completed)
        return nextDrawResult;
    draws.push_back({uniforms, {inputs.begin(), inputs.end()}, &target});
    return DrawResult::completed;
}

shaders::ShaderGpu::DrawResult FakeShaderGpu::drawBand(const shaders::ShaderPipeline&, shaders::ShaderTarget& target,
                                                       const shaders::KelUniformBlock& uniforms,
                                                       std::span<const std::array<float, 4>> inputs, int firstRow,
                                                       int rowCount, std::chrono::nanoseconds timeout)
{
    const Band band{firstRow, rowCount, timeout, &target};
    // The callback runs before nextDrawResult is read, so a change it makes applies to this very
    // band.
    if (onBand)
        onBand(band, uniforms);
    if (nextDrawResult != DrawResult::completed)
        return nextDrawResult;
    bands.push_back(band);
    // E.g. bands at rows 0 and 100 of one frame give two bands entries but one draws entry, from
    // the first.
    if (firstRow == 0)
        draws.push_back({uniforms, {inputs.begin(), inputs.end()}, &target});
    return DrawResult::completed;
}

gfx::Image FakeShaderGpu::image(const shaders::ShaderTarget& target)
{
    imageRequests.push_back(&target);
    // A 640 by 360 target yields the constant colour cropped to the rectangle 0, 0, 640, 360.
    return gfx::Image::constantColor({1, 0, 0, 1}).cropped({0, 0, double(target.width()), double(target.height())});
}

}  // namespace kel::test
