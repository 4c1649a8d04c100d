#pragma once

#include "rendering/model/LayerFrameSources.h"

#include <mutex>
#include <optional>
#include <string>

namespace kel::control {

// The shader source of a layer until shaders are rendered: it remembers the
// file it was asked to load and renders nothing, so a shader layer shows
// nothing. load() on the main thread; renderFrame() and lastPath() on any.
class ShaderSourceShell final : public rendering::LoadableShaderSource {
public:
    void load(std::optional<std::string> path) override;
    gfx::Image renderFrame(double time, double width, double height) noexcept override;

    std::optional<std::string> lastPath() const;

private:
    mutable std::mutex m_mutex;  // guards m_lastPath
    std::optional<std::string> m_lastPath;
};

}  // namespace kel::control
