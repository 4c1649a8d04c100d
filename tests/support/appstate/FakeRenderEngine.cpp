/*
 * Implements each engine command as a log entry only, formatted as "engine.<method>" with
 * arguments where they are plain values. Surface and source arguments are ignored, so a test can
 * check the order of calls but not which object was passed.
 */
#include "support/appstate/FakeRenderEngine.h"

#include <fmt/format.h>

namespace kel::test {

FakeRenderEngine::FakeRenderEngine(std::shared_ptr<CallLog> log)
    : m_log(std::move(log))
{
}

void FakeRenderEngine::setLogicalCanvasSize(double width, double height)
{
    // fmt prints doubles in shortest form, so 1280.0 and 720.0 log as
    // "engine.setLogicalCanvasSize(1280, 720)".
    m_log->add(fmt::format("engine.setLogicalCanvasSize({}, {})", width, height));
}

void FakeRenderEngine::setScalingMode(rendering::OutputScalingMode mode)
{
    m_log->add(fmt::format("engine.setScalingMode({})", rendering::rawString(mode)));
}

void FakeRenderEngine::attachOutputSurface(const std::shared_ptr<rendering::MetalOutputSurface>&)
{
    m_log->add("engine.attachOutputSurface");
}

void FakeRenderEngine::detachOutputSurface(const std::shared_ptr<rendering::MetalOutputSurface>&)
{
    m_log->add("engine.detachOutputSurface");
}

void FakeRenderEngine::setStagedShaderPreviewSource(std::shared_ptr<rendering::ShaderFrameSource>)
{
    m_log->add("engine.setStagedShaderPreviewSource");
}

void FakeRenderEngine::clearStagedShaderPreviewSource(const std::shared_ptr<rendering::ShaderFrameSource>&)
{
    m_log->add("engine.clearStagedShaderPreviewSource");
}

}  // namespace kel::test
