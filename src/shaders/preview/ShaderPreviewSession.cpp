/*
 * Sets up and tears down one editor preview. create builds the source and a fit-scaled output
 * surface, attaches both to the host, and installs error and notice callbacks that hold the
 * session only weakly. Those callbacks may fire on any thread, so receiveCompileError and
 * receiveNotice hop through the main executor before setting the observables. stop undoes the
 * wiring once.
 */
#include "shaders/preview/ShaderPreviewSession.h"

#include "rendering/MetalOutputSurface.h"
#include "shaders/preview/ShaderPreviewHost.h"

namespace kel::shaders {

std::shared_ptr<ShaderPreviewSession> ShaderPreviewSession::create(std::shared_ptr<ShaderPreviewHost> host,
                                                                   std::shared_ptr<MainExecutor> executor,
                                                                   ShaderMediaSource::Options sourceOptions)
{
    // Plain new rather than make_shared, because the constructor is private.
    std::shared_ptr<ShaderPreviewSession> session(new ShaderPreviewSession());
    session->m_shaderSource = ShaderMediaSource::create(std::move(sourceOptions));
    session->m_outputSurface = std::make_shared<rendering::MetalOutputSurface>();
    session->m_appState = std::move(host);
    session->m_executor = std::move(executor);
    // Read once at creation; the session does not follow later changes of the host's engine.
    session->m_metalDevice = session->m_appState->renderEngineDevice();
    session->m_outputSurface->setScalingModeOverride(rendering::OutputScalingMode::fit);
    session->m_appState->attachShaderPreviewSurface(session->m_outputSurface, session->m_shaderSource);
    std::weak_ptr<ShaderPreviewSession> weak = session;
    // The source invokes a newly installed handler at once with its current error, so the present
    // state arrives here through the executor straight away.
    session->m_shaderSource->setCompileErrorHandler([weak](const std::optional<std::string>& message) {
        if (auto alive = weak.lock())
            alive->receiveCompileError(message);
    });
    session->m_shaderSource->setNoticeHandler([weak](const std::optional<std::string>& message) {
        if (auto alive = weak.lock())
            alive->receiveNotice(message);
    });
    return session;
}

void ShaderPreviewSession::receiveCompileError(std::optional<std::string> message)
{
    // The queued task holds only a weak reference; if the session is released before the executor
    // runs it, the message is dropped.
    std::weak_ptr<ShaderPreviewSession> weak = weak_from_this();
    m_executor->post([weak, message = std::move(message)] {
        if (auto alive = weak.lock())
            alive->m_compileError.set(message);
    });
}

void ShaderPreviewSession::receiveNotice(std::optional<std::string> message)
{
    std::weak_ptr<ShaderPreviewSession> weak = weak_from_this();
    m_executor->post([weak, message = std::move(message)] {
        if (auto alive = weak.lock())
            alive->m_notice.set(message);
    });
}

void ShaderPreviewSession::stop()
{
    // Repeated calls return here, so the host sees exactly one clear and one detach.
    if (m_isStopped)
        return;
    m_isStopped = true;
    // The callbacks are removed first so nothing new is posted after stopping; the staged source
    // is cleared before the surface is detached.
    m_shaderSource->setCompileErrorHandler(nullptr);
    m_shaderSource->setNoticeHandler(nullptr);
    m_appState->clearStagedShaderPreviewSource(m_shaderSource);
    m_appState->detachShaderPreviewSurface(m_outputSurface);
}

}  // namespace kel::shaders
