#pragma once

#include "platform/MainExecutor.h"
#include "rendering/external/ExternalOutputSession.h"

#include <QPointer>

#include <functional>
#include <memory>

class QKeyEvent;
class QScreen;

namespace kel::rendering {

class MetalOutputSurface;
class MetalOutputSurfaceWindow;
class QScreenDisplayEnumerator;

// The full-screen output on one screen: a top-level window titled "External
// Output" (never kept on top) showing an output surface of its own, which
// uses the engine's scaling mode and keystone. Closing the window by hand,
// or its screen going away, detaches the surface at once and hides the
// window; the controller's next refresh replaces the session. Key presses
// go to the key handler, so the application's shortcuts work while the
// full-screen window has the focus. GUI thread.
class WindowExternalOutputSession final : public ExternalOutputSession {
public:
    // True when it used the key.
    using KeyHandler = std::function<bool(const QKeyEvent&)>;

    // None when no screen has that identifier.
    static std::unique_ptr<WindowExternalOutputSession> make(std::uint32_t displayID,
                                                             std::shared_ptr<RenderEngineControlling> renderEngine,
                                                             std::shared_ptr<gfx::GlContext> metalDevice,
                                                             const QScreenDisplayEnumerator& screens,
                                                             std::shared_ptr<MainExecutor> mainExecutor,
                                                             KeyHandler keyHandler = {});
    ~WindowExternalOutputSession() override;

    std::uint32_t displayID() const override { return m_displayID; }
    bool isWindowOpen() const override;
    void bringToFront() override;
    void close() override;

    MetalOutputSurfaceWindow* window() const;
    const std::shared_ptr<MetalOutputSurface>& outputSurface() const { return m_outputSurface; }

private:
    WindowExternalOutputSession(std::uint32_t displayID, std::shared_ptr<RenderEngineControlling> renderEngine);
    void stop();

    std::uint32_t m_displayID;
    std::shared_ptr<RenderEngineControlling> m_renderEngine;
    std::shared_ptr<MetalOutputSurface> m_outputSurface;
    std::unique_ptr<MetalOutputSurfaceWindow> m_window;
    QPointer<QScreen> m_screen;
    bool m_windowOpen = false;
};

// Makes window sessions on the screens of a QScreenDisplayEnumerator.
class WindowExternalOutputSessionFactory final : public ExternalOutputSessionFactory {
public:
    WindowExternalOutputSessionFactory(const QScreenDisplayEnumerator& screens,
                                       std::shared_ptr<MainExecutor> mainExecutor,
                                       WindowExternalOutputSession::KeyHandler keyHandler = {});
    std::unique_ptr<ExternalOutputSession> make(std::uint32_t displayID,
                                                std::shared_ptr<RenderEngineControlling> renderEngine,
                                                std::shared_ptr<gfx::GlContext> metalDevice) override;

private:
    const QScreenDisplayEnumerator& m_screens;
    std::shared_ptr<MainExecutor> m_mainExecutor;
    WindowExternalOutputSession::KeyHandler m_keyHandler;
};

}  // namespace kel::rendering
