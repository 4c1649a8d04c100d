#pragma once

#include "library/LibraryLayerStatus.h"

#include <QColor>
#include <QRectF>

class QPainter;

namespace kel::library {

// The round badge of one layer that selects a slot: the layer's number on
// amber while the layer is visible, on blue while its intensity is 0.
struct LayerIndicatorBadge {
    static const QColor kActiveAmber;
    static const QColor kInactiveBlue;

    LayerSelectionInfo info;

    // Into the 16 × 16 `frame`.
    void paint(QPainter& painter, const QRectF& frame) const;
};

}  // namespace kel::library
