#pragma once

#include "platform/MainExecutor.h"
#include "platform/Observable.h"
#include "shaders/source/ShaderMediaSource.h"

#include <memory>
#include <optional>
#include <string>

namespace kel::gfx {
class GlContext;
}

namespace kel::rendering {
class MetalOutputSurface;
}

namespace kel::shaders {

class ShaderPreviewHost;

// The live preview of one shader editor window: its own shader source and
// its own output surface (fitted, never keystoned), attached to the render
// engine through the host, with the source's compile errors republished on
// the main thread, and so are its notices (a starved host). The editor loads
// text into `shaderSource`, stages it and reads `compileError` and `notice`;
// the session only sets up, relays and tears down.
//
// Main thread, except receiveCompileError and receiveNotice (any thread). The source's error
// callback and every task it posts hold the session weakly, so the source
// never keeps the session alive. Releasing a session neither stops nor
// detaches it: owners call stop() first.
class ShaderPreviewSession : public std::enable_shared_from_this<ShaderPreviewSession> {
public:
    static std::shared_ptr<ShaderPreviewSession> create(std::shared_ptr<ShaderPreviewHost> host,
                                                        std::shared_ptr<MainExecutor> executor,
                                                        ShaderMediaSource::Options sourceOptions);
    ShaderPreviewSession(const ShaderPreviewSession&) = delete;
    ShaderPreviewSession& operator=(const ShaderPreviewSession&) = delete;

    // Once: removes the error and notice callbacks, ends a stage of this source, then
    // detaches the surface. Later calls do nothing. compileError keeps its
    // last value.
    void stop();
    // Any thread: posts the message to compileError on the main thread.
    void receiveCompileError(std::optional<std::string> message);
    // Any thread: posts the message to notice on the main thread.
    void receiveNotice(std::optional<std::string> message);

    const std::shared_ptr<ShaderMediaSource>& shaderSource() const { return m_shaderSource; }
    const std::shared_ptr<rendering::MetalOutputSurface>& outputSurface() const { return m_outputSurface; }
    const std::shared_ptr<gfx::GlContext>& metalDevice() const { return m_metalDevice; }
    Observable<std::optional<std::string>>& compileError() { return m_compileError; }
    Observable<std::optional<std::string>>& notice() { return m_notice; }
    const std::shared_ptr<ShaderPreviewHost>& appState() const { return m_appState; }
    bool isStopped() const { return m_isStopped; }

private:
    ShaderPreviewSession() = default;

    std::shared_ptr<ShaderMediaSource> m_shaderSource;
    std::shared_ptr<rendering::MetalOutputSurface> m_outputSurface;
    std::shared_ptr<gfx::GlContext> m_metalDevice;
    Observable<std::optional<std::string>> m_compileError;
    Observable<std::optional<std::string>> m_notice;
    std::shared_ptr<ShaderPreviewHost> m_appState;
    bool m_isStopped = false;
    std::shared_ptr<MainExecutor> m_executor;
};

}  // namespace kel::shaders
