#pragma once

#include "platform/MainExecutor.h"
#include "rendering/RenderEngineControlling.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kel::test {

// An engine for the output windows' tests: records the calls the outputs
// make ("attachOutputSurface", "detachOutputSurface",
// "setOnPerformanceUpdate(set)" / "(null)"), keeps the installed callback and
// delivers a performance snapshot to it through an executor on demand, as
// the engine does after each frame. No device. Any thread.
class FakeOutputEngine final : public rendering::RenderEngineControlling {
public:
    void setLogicalCanvasSize(double, double) override {}
    void setScalingMode(rendering::OutputScalingMode) override {}
    void attachOutputSurface(const std::shared_ptr<rendering::MetalOutputSurface>&) override
    {
        record("attachOutputSurface");
    }
    void detachOutputSurface(const std::shared_ptr<rendering::MetalOutputSurface>&) override
    {
        record("detachOutputSurface");
    }
    void setStagedShaderPreviewSource(std::shared_ptr<rendering::ShaderFrameSource>) override {}
    void clearStagedShaderPreviewSource(const std::shared_ptr<rendering::ShaderFrameSource>&) override {}
    const std::shared_ptr<rendering::RenderStateStore>& stateStore() const override { return m_store; }
    const std::shared_ptr<gfx::GlContext>& metalDevice() const override { return m_device; }
    void setOnPerformanceUpdate(PerformanceCallback callback) override
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(callback ? "setOnPerformanceUpdate(set)" : "setOnPerformanceUpdate(null)");
        m_callback = std::move(callback);
    }

    // Posts the installed callback (if any) with `snapshot`.
    void deliverPerformance(const rendering::RenderPerformanceSnapshot& snapshot, MainExecutor& executor)
    {
        PerformanceCallback callback;
        {
            std::lock_guard lock(m_mutex);
            callback = m_callback;
        }
        if (callback)
            executor.post([callback, snapshot] { callback(snapshot); });
    }

    std::vector<std::string> takeCalls()
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_calls, {});
    }

private:
    void record(std::string call)
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(std::move(call));
    }

    std::mutex m_mutex;
    std::vector<std::string> m_calls;
    PerformanceCallback m_callback;
    std::shared_ptr<rendering::RenderStateStore> m_store = std::make_shared<rendering::RenderStateStore>();
    std::shared_ptr<gfx::GlContext> m_device;
};

}  // namespace kel::test
