/*
 * Paints a layer badge as a solid disc, amber when the layer is active and blue otherwise, with
 * the layer number centred in white.
 */
#include "library/ui/LayerIndicatorBadge.h"

#include "library/ui/LibrarySlotTileGeometry.h"

#include <QPainter>

namespace kel::library {

const QColor LayerIndicatorBadge::kActiveAmber(198, 117, 0);
const QColor LayerIndicatorBadge::kInactiveBlue(26, 66, 158);

void LayerIndicatorBadge::paint(QPainter& painter, const QRectF& frame) const
{
    // Saved and restored around the drawing, so the caller's pen, brush and font come back
    // unchanged.
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(info.isActive ? kActiveAmber : kInactiveBlue);
    painter.drawEllipse(frame);
    painter.setFont(LibrarySlotTileGeometry::layerBadgeFont());
    painter.setPen(Qt::white);
    painter.drawText(frame, Qt::AlignCenter, QString::number(static_cast<int>(info.layer)));
    painter.restore();
}

}  // namespace kel::library
