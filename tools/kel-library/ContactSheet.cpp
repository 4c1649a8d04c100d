/*
 * Lays out a list of optional thumbnails as a PNG grid, filling cells left to right and top to
 * bottom. Each index maps to a fixed cell; a missing or null image becomes a dark inset box. An
 * image larger than its cell is scaled down, and every image is centred. The caller gets only
 * success or failure of the file write.
 */
#include "ContactSheet.h"

#include <QImageWriter>
#include <QPainter>

#include <algorithm>

namespace kel::tools {
namespace {

constexpr int kCellWidth = 104;
constexpr int kCellHeight = 80;
constexpr int kColumns = 8;
const QColor kBackground(128, 128, 128);
const QColor kEmptyCell(80, 80, 80);

}  // namespace

bool writeContactSheet(const std::vector<std::optional<QImage>>& thumbnails, const std::string& path)
{
    // Clamped to at least 1, so an empty list still yields one 104 × 80 grey sheet rather than a
    // zero-sized image.
    const int count = std::max<int>(1, static_cast<int>(thumbnails.size()));
    // Ten thumbnails give 8 columns and 2 rows (832 × 160); three give 3 columns and 1 row (312 ×
    // 80).
    const int columns = std::min(count, kColumns);
    const int rows = (count + kColumns - 1) / kColumns;
    QImage sheet(columns * kCellWidth, rows * kCellHeight, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(kBackground);
    {
        // The painter lives in its own block so it ends painting before the sheet is written.
        QPainter painter(&sheet);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        for (std::size_t i = 0; i < thumbnails.size(); ++i) {
            const QRect cell(static_cast<int>(i % kColumns) * kCellWidth, static_cast<int>(i / kColumns) * kCellHeight,
                             kCellWidth, kCellHeight);
            const auto& thumbnail = thumbnails[i];
            if (!thumbnail || thumbnail->isNull()) {
                // The 2-pixel inset on each side leaves a grey border between neighbouring empty
                // cells.
                painter.fillRect(cell.adjusted(2, 2, -2, -2), kEmptyCell);
                continue;
            }
            // Thumbnails fit 96 × 72; a larger stored one is scaled down to fit.
            QImage image = *thumbnail;
            // Smaller images are drawn at their own size and never enlarged.
            if (image.width() > kCellWidth || image.height() > kCellHeight)
                image = image.scaled(kCellWidth, kCellHeight, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            // A 96 × 72 image sits at offset (4, 4) in its cell.
            painter.drawImage(cell.x() + (kCellWidth - image.width()) / 2,
                              cell.y() + (kCellHeight - image.height()) / 2, image);
        }
    }
    QImageWriter writer(QString::fromStdString(path), "png");
    return writer.write(sheet);
}

}  // namespace kel::tools
