/*
 * Forwards frame-tap attach and detach to a render engine held weakly, so the host never keeps the
 * engine alive; once the engine is gone, both calls do nothing.
 */
#include "rendering/RenderEngine.h"
#include "rendering/RenderFrameTap.h"
#include "streams/FrameTapHost.h"

namespace kel::streams {

RenderEngineFrameTapHost::RenderEngineFrameTapHost(std::shared_ptr<rendering::RenderEngine> engine)
    : m_engine(std::move(engine))
{
}

void RenderEngineFrameTapHost::attachFrameTap(std::shared_ptr<rendering::RenderFrameTap> tap)
{
    if (auto engine = m_engine.lock())
        engine->setFrameTap(tap);
}

void RenderEngineFrameTapHost::detachFrameTap(std::shared_ptr<rendering::RenderFrameTap> tap)
{
    if (auto engine = m_engine.lock())
        engine->detachFrameTap(tap);
}

}  // namespace kel::streams
