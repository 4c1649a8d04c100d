#pragma once

#include "library/ui/LibrarySlotView.h"

#include <QColor>

class QPainter;
class QPalette;

namespace kel::library {

// The two states of a tile that belong to the grid, not to the slot.
struct TileState {
    bool isHovering = false;
    bool isDropTargeted = false;

    bool operator==(const TileState&) const = default;
};

// The palette colours a tile uses.
struct TileColours {
    QColor window;
    QColor accent;     // the palette's highlight
    QColor secondary;  // the palette's placeholder text

    static TileColours from(const QPalette& palette);
    bool operator==(const TileColours&) const = default;
};

// Which border a tile gets; the first that holds wins.
enum class TileBorder {
    dropTarget,   // accent, 2 wide
    activeLayer,  // amber, 2 wide
    plain,        // gray at 28 %, 1 wide
};

// Draws one 108 × 84 slot tile at the painter's origin: background, border,
// thumbnail or placeholder, number, layer badges, kind badge and, while
// hovered, the menu button. A pure function of its arguments, so tests draw
// it into an image without a view. Never paints outside the tile. GUI thread
// (fonts and glyphs).
class LibrarySlotTilePainter {
public:
    static const QColor kSystemGray;
    static const QColor kSystemGreen;
    static const QColor kSystemOrange;

    static TileBorder borderFor(const LibrarySlotView& view, const TileState& state);
    static void paint(QPainter& painter, const LibrarySlotView& view, const TileState& state, const TileColours& colours);
};

}  // namespace kel::library
