#pragma once

#include <cstdint>
#include <memory>

namespace kel::gfx {
class GlContext;
}

namespace kel::rendering {

class RenderEngineControlling;

// The full-screen output on one display: a window of its own showing the
// canvas through an output surface of its own. Main thread.
class ExternalOutputSession {
public:
    virtual ~ExternalOutputSession() = default;
    virtual std::uint32_t displayID() const = 0;
    // False once the user closed the window or its screen went away; the
    // session has then already stopped drawing, and the next refresh
    // replaces it.
    virtual bool isWindowOpen() const = 0;
    // Puts an open window back on its display and in front: un-minimised,
    // still full screen, with the keyboard.
    virtual void bringToFront() = 0;
    // Detaches the surface from the engine, then closes the window.
    virtual void close() = 0;
};

// Makes sessions; none when no screen has that identifier. Main thread.
class ExternalOutputSessionFactory {
public:
    virtual ~ExternalOutputSessionFactory() = default;
    virtual std::unique_ptr<ExternalOutputSession> make(std::uint32_t displayID,
                                                        std::shared_ptr<RenderEngineControlling> renderEngine,
                                                        std::shared_ptr<gfx::GlContext> metalDevice) = 0;
};

}  // namespace kel::rendering
