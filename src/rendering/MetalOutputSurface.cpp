/*
 * Keeps one output's settings and its weakly held target behind `m_lock`, and pushes the engine's
 * context and the cached drawable size to the target whenever the context, the target or the size
 * changes. configure, attach and syncDrawableSize copy what they need under `m_lock`, release it,
 * and only then call the target, still holding `m_applyLock`, so that a later size never reaches
 * the target before an earlier one. The setters only store values, and the getters return copies.
 */
#include "rendering/MetalOutputSurface.h"

namespace kel::rendering {

namespace {

// A cached size below one point on either axis, such as {0, 0} before the first resize, reaches
// the target as no size at all.
bool atLeastOnePoint(DrawableSize size)
{
    return size.width >= 1 && size.height >= 1;
}

// Keeps sizes handed to the target positive; for example, 0.4 becomes 1 and 800 stays 800.
double atLeastOne(double value)
{
    return value >= 1 ? value : 1;  // NaN becomes 1 too
}

}  // namespace

void MetalOutputSurface::applySetup(const std::shared_ptr<SurfaceTarget>& target,
                                    std::shared_ptr<gfx::GlContext> device, DrawableSize cachedSize)
{
    // With no live target, the context stays stored in `m_configuredDevice`, and the next attach
    // applies it.
    if (!target)
        return;
    std::optional<DrawableSize> size;
    if (atLeastOnePoint(cachedSize))
        size = cachedSize;
    target->applySetup(std::move(device), size);
}

void MetalOutputSurface::configure(std::shared_ptr<gfx::GlContext> device)
{
    std::lock_guard apply(m_applyLock);
    std::shared_ptr<SurfaceTarget> target;
    DrawableSize cachedSize;
    {
        std::lock_guard guard(m_lock);
        m_configuredDevice = device;
        target = m_metalLayer.lock();
        cachedSize = m_cachedDrawableSize;
    }
    applySetup(target, std::move(device), cachedSize);
}

void MetalOutputSurface::attach(const std::shared_ptr<SurfaceTarget>& target)
{
    std::lock_guard apply(m_applyLock);
    std::shared_ptr<gfx::GlContext> device;
    DrawableSize cachedSize;
    {
        std::lock_guard guard(m_lock);
        m_metalLayer = target;
        device = m_configuredDevice;
        cachedSize = m_cachedDrawableSize;
    }
    applySetup(target, std::move(device), cachedSize);
}

void MetalOutputSurface::detach(const std::shared_ptr<SurfaceTarget>& target)
{
    std::lock_guard guard(m_lock);
    // Comparing against the live weak pointer means that a late detach from a target already
    // replaced by a newer attach leaves the newer target bound.
    if (!target || m_metalLayer.lock() == target)
        m_metalLayer.reset();
}

void MetalOutputSurface::syncDrawableSize(DrawableSize size)
{
    const DrawableSize raised{atLeastOne(size.width), atLeastOne(size.height)};
    std::lock_guard apply(m_applyLock);
    std::shared_ptr<SurfaceTarget> target;
    {
        std::lock_guard guard(m_lock);
        m_cachedDrawableSize = raised;
        target = m_metalLayer.lock();
    }
    if (target)
        target->setDrawableSize(raised);
}

// Unlike syncDrawableSize, this stores the size unraised and does not call the target; the size
// reaches a target only at the next configure or attach.
void MetalOutputSurface::setCachedDrawableSize(DrawableSize size)
{
    std::lock_guard guard(m_lock);
    m_cachedDrawableSize = size;
}

void MetalOutputSurface::setScalingModeOverride(std::optional<OutputScalingMode> mode)
{
    std::lock_guard guard(m_lock);
    m_cachedScalingModeOverride = mode;
}

void MetalOutputSurface::setShaderPreviewSource(std::shared_ptr<ShaderFrameSource> source)
{
    std::lock_guard guard(m_lock);
    m_cachedShaderPreviewSource = std::move(source);
}

void MetalOutputSurface::setOverlay(std::optional<SurfaceOverlay> overlay)
{
    std::lock_guard guard(m_lock);
    m_overlay = std::move(overlay);
}

DrawableSize MetalOutputSurface::drawableSize() const
{
    std::shared_ptr<SurfaceTarget> target;
    {
        std::lock_guard guard(m_lock);
        target = m_metalLayer.lock();
        // An expired target falls back to the cached size, just as no target does.
        if (!target)
            return m_cachedDrawableSize;
    }
    // The target has its own lock; asking it outside ours keeps the two
    // locks unordered.
    return target->drawableSize();
}

std::shared_ptr<SurfaceTarget> MetalOutputSurface::target() const
{
    std::lock_guard guard(m_lock);
    return m_metalLayer.lock();
}

std::optional<OutputScalingMode> MetalOutputSurface::scalingModeOverride() const
{
    std::lock_guard guard(m_lock);
    return m_cachedScalingModeOverride;
}

std::shared_ptr<ShaderFrameSource> MetalOutputSurface::shaderPreviewSource() const
{
    std::lock_guard guard(m_lock);
    return m_cachedShaderPreviewSource;
}

std::optional<SurfaceOverlay> MetalOutputSurface::overlay() const
{
    std::lock_guard guard(m_lock);
    return m_overlay;
}

std::shared_ptr<gfx::GlContext> MetalOutputSurface::configuredDevice() const
{
    std::lock_guard guard(m_lock);
    return m_configuredDevice;
}

DrawableSize MetalOutputSurface::cachedDrawableSize() const
{
    std::lock_guard guard(m_lock);
    return m_cachedDrawableSize;
}

}  // namespace kel::rendering
