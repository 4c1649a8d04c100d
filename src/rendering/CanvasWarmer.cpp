#include "rendering/CanvasWarmer.h"

#include "platform/Log.h"
#include "platform/gfx/GlContext.h"
#include "platform/gfx/Renderer.h"
#include "platform/gfx/Texture.h"
#include "rendering/SharedContextThread.h"

#include <epoxy/gl.h>

#include <mutex>
#include <unordered_map>

namespace kel::rendering {

namespace {

// The machine code depends on the target's format, not its size.
constexpr int kTargetSide = 16;

}  // namespace

// The warm-up thread's renderer, and the record of the shapes it drew, which
// the render thread reads.
struct CanvasWarmer::Shared {
    std::unique_ptr<gfx::Renderer> renderer;  // warm-up thread only
    std::shared_ptr<gfx::Texture> target;     // warm-up thread only
    mutable std::mutex mutex;
    // The shapes queued (false) or drawn (true); guarded by mutex.
    std::unordered_map<std::uint64_t, bool> shapes;
    bool unusable = false;  // guarded by mutex: no warm-up will ever run

    // Warm-up thread, context current.
    void draw(gfx::GlContext& context, std::uint64_t shape, const gfx::Image& canvas, const gfx::Rect& bounds)
    {
        if (!renderer) {
            renderer = std::make_unique<gfx::Renderer>(context);
            target = gfx::Texture::create(context, kTargetSide, kTargetSide, gfx::TextureFormat::bgra8);
        }
        renderer->render(canvas, bounds, {target->framebuffer(), kTargetSide, kTargetSide, true}, {.flipY = true});
        // The machine code is made by the time the draw is done.
        glFinish();
        std::lock_guard lock(mutex);
        if (shapes.size() >= kShapesKept)
            shapes.clear();
        shapes[shape] = true;
    }

    // Warm-up thread, last.
    void drop()
    {
        target.reset();
        renderer.reset();
    }

    void markUnusable()
    {
        kel::logger("LayerCompositor")
            ->warn("the canvas warm-up context cannot be made current; new canvases build on the render thread");
        std::lock_guard lock(mutex);
        unusable = true;
    }
};

std::unique_ptr<CanvasWarmer> CanvasWarmer::create(gfx::GlContext& renderContext)
{
    auto shared = std::make_shared<Shared>();
    auto thread = SharedContextThread::create(
        renderContext, "kel.render.warm", [shared] { shared->drop(); }, [shared] { shared->markUnusable(); });
    if (!thread)
        return nullptr;
    return std::unique_ptr<CanvasWarmer>(new CanvasWarmer(std::move(shared), std::move(thread)));
}

CanvasWarmer::CanvasWarmer(std::shared_ptr<Shared> shared, std::unique_ptr<SharedContextThread> thread)
    : m_shared(std::move(shared))
    , m_thread(std::move(thread))
{
}

CanvasWarmer::~CanvasWarmer() = default;

void CanvasWarmer::warm(const gfx::Image& canvas, const gfx::Rect& bounds)
{
    if (!canvas)
        return;
    const std::uint64_t shape = canvas.shape();
    {
        std::lock_guard lock(m_shared->mutex);
        if (m_shared->unusable || !m_shared->shapes.try_emplace(shape, false).second)
            return;
    }
    gfx::GlContext& context = m_thread->context();
    m_thread->post(
        [shared = m_shared, &context, shape, canvas, bounds] { shared->draw(context, shape, canvas, bounds); });
}

bool CanvasWarmer::warmed(std::uint64_t shape) const
{
    std::lock_guard lock(m_shared->mutex);
    if (m_shared->unusable)
        return true;
    const auto known = m_shared->shapes.find(shape);
    return known != m_shared->shapes.end() && known->second;
}

}  // namespace kel::rendering
