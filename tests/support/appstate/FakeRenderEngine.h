/*
 * Records the engine commands sent by the central state into a shared CallLog. It hands out a real
 * RenderStateStore, created along with the object, so code under test can read and write render
 * state as usual. Tests then compare the log's entries and order against what they expect.
 */
#pragma once

#include "rendering/RenderEngineControlling.h"
#include "rendering/model/RenderStateStore.h"
#include "support/appstate/CallLog.h"

#include <memory>

namespace kel::test {

// What the central state asks of the engine, over a real RenderStateStore;
// every call appends to the log ("engine.setLogicalCanvasSize(1280, 720)",
// "engine.setScalingMode(fit)", "engine.attachOutputSurface",
// "engine.detachOutputSurface", "engine.setStagedShaderPreviewSource",
// "engine.clearStagedShaderPreviewSource").
class FakeRenderEngine final : public rendering::RenderEngineControlling {
public:
    // The log is used without a null check on every command, so it must be given.
    explicit FakeRenderEngine(std::shared_ptr<CallLog> log);

    void setLogicalCanvasSize(double width, double height) override;
    void setScalingMode(rendering::OutputScalingMode mode) override;
    void attachOutputSurface(const std::shared_ptr<rendering::MetalOutputSurface>& surface) override;
    void detachOutputSurface(const std::shared_ptr<rendering::MetalOutputSurface>& surface) override;
    void setStagedShaderPreviewSource(std::shared_ptr<rendering::ShaderFrameSource> source) override;
    void clearStagedShaderPreviewSource(const std::shared_ptr<rendering::ShaderFrameSource>& source) override;
    // Always the same store, so state written through it by one caller is seen by every later
    // reader.
    const std::shared_ptr<rendering::RenderStateStore>& stateStore() const override { return m_store; }
    const std::shared_ptr<gfx::GlContext>& metalDevice() const override { return m_device; }

private:
    std::shared_ptr<CallLog> m_log;
    std::shared_ptr<rendering::RenderStateStore> m_store = std::make_shared<rendering::RenderStateStore>();
    // Never assigned, so metalDevice returns an empty pointer.
    std::shared_ptr<gfx::GlContext> m_device;
};

}  // namespace kel::test
