/*
 * Drives the preview from a 33 ms precise timer that runs only while the view is shown. Each tick
 * asks the receiver for its latest buffer, has the shared preview context draw it at device-pixel
 * size, and wraps the result in a QImage. The buffer under that QImage is kept alive in m_shown
 * until the next picture replaces both. Receivers it lets go are always passed to releaseLater.
 */
#include "streams/ui/SourcePreviewView.h"

#include "platform/PixelBuffer.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace kel::streams::ui {

SourcePreviewView::SourcePreviewView(std::shared_ptr<rendering::ReceiverFrameSource> receiver,
                                     ReleaseLater releaseLater, QWidget* parent)
    : QWidget(parent)
    , m_receiver(std::move(receiver))
    , m_releaseLater(std::move(releaseLater))
{
    // paintEvent fills every pixel with black first, so Qt need not clear the background.
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(kFrameIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { renderFrame(); });
}

SourcePreviewView::~SourcePreviewView()
{
    // The receiver reference is handed over rather than dropped, even when it is null.
    if (m_releaseLater)
        m_releaseLater(std::move(m_receiver));
}

void SourcePreviewView::setReceiver(std::shared_ptr<rendering::ReceiverFrameSource> receiver)
{
    // The exchange installs the new receiver before the old one is handed off.
    auto previous = std::exchange(m_receiver, std::move(receiver));
    if (m_releaseLater)
        m_releaseLater(std::move(previous));
}

void SourcePreviewView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The timer runs only while the widget is visible: showing starts it and hiding stops it.
    m_timer.start();
}

void SourcePreviewView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_timer.stop();
}

void SourcePreviewView::renderFrame()
{
    SourcePreviewContext* context = SourcePreviewContext::shared();
    // Without a preview context no frame is drawn and the last image stays.
    if (!context)
        return;
    const qreal ratio = devicePixelRatioF();
    // Sizes are in device pixels: 584 by 250 at a ratio of 1.5 becomes 876 by 375. A zero-sized
    // widget skips the draw.
    const int width = static_cast<int>(std::lround(this->width() * ratio));
    const int height = static_cast<int>(std::lround(this->height() * ratio));
    if (width < 1 || height < 1)
        return;
    // Held only while it is drawn: a frame replaced meanwhile stays valid.
    auto frame = m_receiver ? m_receiver->takeLatestPixelBuffer() : nullptr;
    // The draw result may be null, in which case the previous image and its buffer are both kept.
    auto picture = context->draw(std::move(frame), width, height, m_target);
    if (!picture)
        return;
    // This QImage wraps the picture's memory directly, so m_image must be replaced before m_shown
    // lets the old buffer go.
    m_image = QImage(picture->row(0), picture->width(), picture->height(),
                     static_cast<qsizetype>(picture->bytesPerRow()), QImage::Format_ARGB32_Premultiplied);
    // Setting the ratio makes drawImage paint at the widget's logical size.
    m_image.setDevicePixelRatio(ratio);
    // The old image is gone; its buffer may now go back to the pool.
    m_shown = std::move(picture);
    ++m_framesDrawn;
    // update() only schedules a repaint; paintEvent draws m_image.
    update();
}

void SourcePreviewView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The corners outside the rounded rectangle show the frame behind, which
    // is black too; clipping keeps the picture's corners off them.
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    // Everything is filled black first, so an empty image or one smaller than the widget shows as
    // black.
    painter.fillRect(rect(), Qt::black);
    painter.setClipPath(clip);
    if (!m_image.isNull())
        painter.drawImage(QPointF(0, 0), m_image);
}

}  // namespace kel::streams::ui
