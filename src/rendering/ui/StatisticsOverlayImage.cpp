/*
 * Renders statistics text into a premultiplied BGRA PixelBuffer. The image is sized to the text's
 * bounding box plus padding and painted with QPainter, then its rows are copied into the buffer.
 */
#include "rendering/ui/StatisticsOverlayImage.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <cstring>

namespace kel::rendering {

namespace {

constexpr int kPadding = 8;
constexpr double kRadius = 8;
constexpr int kBoxAlpha = 148;  // round(0.58 × 255)

QFont overlayFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(11);
    font.setWeight(QFont::Medium);
    return font;
}

}  // namespace

std::shared_ptr<const PixelBuffer> StatisticsOverlayImage::render(const std::string& text)
{
    const QFont font = overlayFont();
    const QString label = QString::fromStdString(text);
    const QRect bounds = QFontMetrics(font).boundingRect(label);
    // For example, text bounds of 120×13 give a 136×29 image.
    const int width = bounds.width() + 2 * kPadding;
    const int height = bounds.height() + 2 * kPadding;

    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        QPainterPath box;
        box.addRoundedRect(QRectF(0, 0, width, height), kRadius, kRadius);
        painter.fillPath(box, QColor(0, 0, 0, kBoxAlpha));
        painter.setFont(font);
        painter.setPen(Qt::white);
        // The bounding box is relative to the text baseline, so subtracting its x and y places its
        // top-left corner at (kPadding, kPadding).
        painter.drawText(QPoint(kPadding - bounds.x(), kPadding - bounds.y()), label);
    }

    // If the buffer cannot be made, no overlay is returned.
    auto buffer = PixelBuffer::make(PixelFormat::bgra8, width, height);
    if (!buffer)
        return nullptr;
    // Rows are copied one at a time because each row holds width × 4 bytes of pixels, but the
    // QImage and the buffer may differ in stride.
    for (int y = 0; y < height; ++y)
        std::memcpy(buffer->row(y), image.constScanLine(y), static_cast<std::size_t>(width) * 4);
    return std::move(*buffer).publish();
}

}  // namespace kel::rendering
