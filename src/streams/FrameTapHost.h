#pragma once

#include <memory>

namespace kel::rendering {
class RenderEngine;
class RenderFrameTap;
}

namespace kel::streams {

// Where the stream output controller attaches its frame tap: the render
// engine in the application, a recording host in tests. Main thread.
class FrameTapHost {
public:
    virtual ~FrameTapHost() = default;
    virtual void attachFrameTap(std::shared_ptr<rendering::RenderFrameTap> tap) = 0;
    virtual void detachFrameTap(std::shared_ptr<rendering::RenderFrameTap> tap) = 0;
};

// The render engine as a frame tap host, held weakly: once the engine is
// gone, attaching and detaching do nothing.
class RenderEngineFrameTapHost final : public FrameTapHost {
public:
    explicit RenderEngineFrameTapHost(std::shared_ptr<rendering::RenderEngine> engine);

    // Posts the attachment onto the engine's queue (the task holds the tap,
    // never the engine, which must not die on its own queue).
    void attachFrameTap(std::shared_ptr<rendering::RenderFrameTap> tap) override;
    void detachFrameTap(std::shared_ptr<rendering::RenderFrameTap> tap) override;

private:
    std::weak_ptr<rendering::RenderEngine> m_engine;
};

}  // namespace kel::streams
