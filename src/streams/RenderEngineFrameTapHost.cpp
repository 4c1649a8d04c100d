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
    auto engine = m_engine.lock();
    if (!engine)
        return;
    rendering::RenderEngine* target = engine.get();
    engine->queue().post([target, tap = std::move(tap)] { target->setFrameTap(tap); });
}

void RenderEngineFrameTapHost::detachFrameTap(std::shared_ptr<rendering::RenderFrameTap> tap)
{
    if (auto engine = m_engine.lock())
        engine->detachFrameTap(tap);
}

}  // namespace kel::streams
