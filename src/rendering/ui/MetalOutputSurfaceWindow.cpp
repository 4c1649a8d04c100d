/*
 * Shows one output surface in a QWindow, in one of two modes chosen at construction. The
 * constructor builds either a read-back target with a mailbox (copy mode) or a swap target (swap
 * mode). Platform-surface events attach that target to the output surface when the native surface
 * appears and detach it before it goes. Expose and resize events keep the target's presentability
 * and the drawable size current. In copy mode the render thread deposits frames in the mailbox and
 * posts one wake; the GUI thread then paints the newest frame. The mailbox is shared with the
 * render thread only through its mutex and a weak pointer.
 */
#include "rendering/ui/MetalOutputSurfaceWindow.h"

#include "platform/gfx/qt/QtGlContext.h"
#include "rendering/MetalOutputSurface.h"
#include "rendering/ReadbackSurfaceTarget.h"
#include "rendering/ui/WindowSurfaceTarget.h"

#include <QBackingStore>
#include <QExposeEvent>
#include <QImage>
#include <QPainter>
#include <QPlatformSurfaceEvent>
#include <QResizeEvent>
#include <QSurfaceFormat>

#include <chrono>
#include <mutex>

namespace kel::rendering {

// Where the render thread leaves the newest frame for the GUI thread.
struct MetalOutputSurfaceWindow::Mailbox {
    std::mutex mutex;
    std::shared_ptr<const PixelBuffer> newest;  // replaced, never queued
    // True from the first deposit until the posted wake runs, so a burst of frames posts only one
    // wake.
    bool wakePending = false;
    MetalOutputSurfaceWindow* window = nullptr;  // cleared when the window goes
};

MetalOutputSurfaceWindow::MetalOutputSurfaceWindow(std::shared_ptr<MetalOutputSurface> outputSurface,
                                                   std::shared_ptr<gfx::GlContext> metalDevice,
                                                   std::shared_ptr<MainExecutor> mainExecutor, Options options,
                                                   QWindow* parent)
    : QWindow(parent)
    , m_outputSurface(std::move(outputSurface))
    , m_metalDevice(std::move(metalDevice))
    , m_mainExecutor(std::move(mainExecutor))
    , m_mode(options.forcedMode.value_or(presentModeFor(m_metalDevice)))
{
    if (m_mode == WindowPresentMode::copy) {
        setSurfaceType(QSurface::RasterSurface);
        m_backingStore = std::make_unique<QBackingStore>(this);
        m_mailbox = std::make_shared<Mailbox>();
        m_mailbox->window = this;
        // The callback holds the mailbox only weakly, so a frame that arrives after the window has
        // dropped its mailbox is discarded instead of keeping the mailbox alive.
        std::weak_ptr<Mailbox> weak = m_mailbox;
        auto executor = m_mainExecutor;
        m_readback = std::make_shared<ReadbackSurfaceTarget>([weak, executor](std::shared_ptr<const PixelBuffer> frame) {
            auto mailbox = weak.lock();
            if (!mailbox)
                return;
            std::shared_ptr<const PixelBuffer> replaced;  // an unpainted frame goes back to its pool here
            bool wake = false;
            {
                std::lock_guard lock(mailbox->mutex);
                // The replaced frame is released when the lambda returns, outside the lock.
                replaced = std::exchange(mailbox->newest, std::move(frame));
                // For example, if three frames arrive before the GUI thread runs, the first posts
                // the wake and the next two only replace newest, so the GUI paints the third.
                wake = !mailbox->wakePending;
                mailbox->wakePending = true;
            }
            if (wake)
                executor->post([weak] {
                    if (auto box = weak.lock()) {
                        std::lock_guard lock(box->mutex);
                        // Cleared before requestUpdate, so a frame deposited after this point
                        // posts a fresh wake rather than being left unpainted.
                        box->wakePending = false;
                        if (box->window)
                            box->window->requestUpdate();
                    }
                });
        });
        // Not presentable until updatePresentable sees the native surface alive and exposed.
        m_readback->setPresentable(false);
    } else {
        setSurfaceType(QSurface::OpenGLSurface);
        setFormat(gfx::QtGlContext::surfaceFormat(options.swapInterval));
        m_swapTarget = std::make_shared<WindowSurfaceTarget>(this);
    }
    // The surface is configured with the device before any attach, which first happens in
    // surfaceCreated.
    m_outputSurface->configure(m_metalDevice);
}

MetalOutputSurfaceWindow::~MetalOutputSurfaceWindow()
{
    // Clearing the window pointer under the mutex means a wake that is still queued finds null and
    // never calls requestUpdate on this destroyed window.
    if (m_mailbox) {
        std::lock_guard lock(m_mailbox->mutex);
        m_mailbox->window = nullptr;
    }
    m_mailbox.reset();
    if (m_swapTarget)
        m_swapTarget->setSurfaceAlive(false, true);
    if (m_readback)
        m_readback->setPresentable(false);
    m_outputSurface->detach(target());
    // Destroyed here, so the platform-surface events still reach this class.
    destroy();
}

std::shared_ptr<SurfaceTarget> MetalOutputSurfaceWindow::target() const
{
    // Exactly one of the two targets exists, depending on the mode.
    if (m_readback)
        return m_readback;
    return m_swapTarget;
}

std::vector<double> MetalOutputSurfaceWindow::takePaintTimesMs()
{
    return std::exchange(m_paintTimesMs, {});
}

bool MetalOutputSurfaceWindow::event(QEvent* event)
{
    if (event->type() == QEvent::PlatformSurface) {
        const auto type = static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType();
        if (type == QPlatformSurfaceEvent::SurfaceCreated)
            surfaceCreated();
        else if (type == QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed)
            surfaceAboutToBeDestroyed();
    } else if (event->type() == QEvent::UpdateRequest && m_mode == WindowPresentMode::copy) {
        paint();
        return true;
    }
    return QWindow::event(event);
}

void MetalOutputSurfaceWindow::surfaceCreated()
{
    m_surfaceAlive = true;
    if (m_swapTarget)
        m_swapTarget->setSurfaceAlive(true);
    updatePresentable();
    // The target is marked alive and its presentability is set before it is attached, then the
    // drawable size is synced.
    m_outputSurface->attach(target());
    syncDrawableSize();
}

void MetalOutputSurfaceWindow::surfaceAboutToBeDestroyed()
{
    m_surfaceAlive = false;
    // Swap mode: waits for a frame in flight, then no frame touches the
    // native window again.
    if (m_swapTarget)
        m_swapTarget->setSurfaceAlive(false);
    updatePresentable();
    m_outputSurface->detach(target());
}

void MetalOutputSurfaceWindow::resizeEvent(QResizeEvent* event)
{
    QWindow::resizeEvent(event);
    // The backing store, which exists only in copy mode, follows the window size so that paint
    // covers the whole window.
    syncDrawableSize();
    if (m_backingStore)
        m_backingStore->resize(size());
}

void MetalOutputSurfaceWindow::exposeEvent(QExposeEvent* event)
{
    (void)event;
    updatePresentable();
    if (m_mode == WindowPresentMode::copy && isExposed())
        paint();
}

void MetalOutputSurfaceWindow::syncDrawableSize()
{
    const double ratio = devicePixelRatio();
    if (m_readback)
        m_readback->setPixelRatio(ratio);
    if (m_swapTarget)
        m_swapTarget->setPixelRatio(ratio);
    // The size is in device-independent pixels, clamped to at least 1, so a 0×300 window reports
    // 1×300.
    m_outputSurface->syncDrawableSize({static_cast<double>(std::max(width(), 1)),
                                       static_cast<double>(std::max(height(), 1))});
}

void MetalOutputSurfaceWindow::updatePresentable()
{
    // A read-back frame is presentable only while the native surface is alive and the window is
    // exposed.
    if (m_readback)
        m_readback->setPresentable(m_surfaceAlive && isExposed());
    if (m_swapTarget) {
        m_swapTarget->setExposed(isExposed());
        m_swapTarget->setPixelRatio(devicePixelRatio());
    }
}

void MetalOutputSurfaceWindow::paint()
{
    if (!m_backingStore || !isExposed() || !m_surfaceAlive)
        return;
    const auto start = std::chrono::steady_clock::now();
    if (m_mailbox) {
        std::lock_guard lock(m_mailbox->mutex);
        // Only a newer frame replaces m_lastPainted; without one, for example on a plain
        // re-expose, the previous frame is painted again.
        if (m_mailbox->newest)
            m_lastPainted = std::exchange(m_mailbox->newest, nullptr);
    }
    const QRect rect(QPoint(0, 0), size());
    if (m_backingStore->size() != size())
        m_backingStore->resize(size());
    m_backingStore->beginPaint(rect);
    {
        QPainter painter(m_backingStore->paintDevice());
        // Source mode replaces the stored pixels, alpha included, instead of blending the new
        // frame over the old one.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        if (m_lastPainted) {
            // BGRA in memory is ARGB32 in Qt's terms; the image wraps the
            // buffer, which m_lastPainted keeps alive through the paint.
            QImage image(m_lastPainted->data(), m_lastPainted->width(), m_lastPainted->height(),
                         static_cast<qsizetype>(m_lastPainted->bytesPerRow()), QImage::Format_ARGB32_Premultiplied);
            // The ratio maps frame pixels to window units; for example, a 200×100 frame at ratio 2
            // fills a 100×50 window.
            image.setDevicePixelRatio(devicePixelRatio());
            painter.drawImage(rect, image);  // scaled only while a resize is in flight
        } else {
            // Shown until the first frame arrives.
            painter.fillRect(rect, Qt::black);
        }
    }
    m_backingStore->endPaint();
    m_backingStore->flush(rect);
    ++m_framesPainted;
    m_paintTimesMs.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    // Clears the list once it passes 100,000 entries, bounding its memory if takePaintTimesMs is
    // never called.
    if (m_paintTimesMs.size() > 100'000)
        m_paintTimesMs.clear();
}

}  // namespace kel::rendering
