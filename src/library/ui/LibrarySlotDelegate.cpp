/*
 * Paints each grid row as a copy of a cached tile and answers tooltip requests for the tile's kind
 * circle. paint turns the row into a slot number and takes the slot's values from the grid's model
 * and its hover and drop state from the grid. It passes both, with the palette colours and the
 * device pixel ratio, to the cache and copies the pixmap it returns. helpEvent hit-tests with the
 * same kind-circle rectangle the painter draws.
 */
#include "library/ui/LibrarySlotDelegate.h"

#include "library/ui/LibraryGridView.h"
#include "library/ui/LibrarySlotModel.h"
#include "library/ui/LibrarySlotTileGeometry.h"

#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

namespace kel::library {

namespace {
// The ring runs inside the tile between its border (at most 2 wide) and the
// thumbnail (4 in), so the border, the thumbnail and the badges show as they
// are.
constexpr qreal kFocusRingInset = 3;
constexpr qreal kFocusRingWidth = 2;
}  // namespace

LibrarySlotDelegate::LibrarySlotDelegate(LibraryGridView& grid)
    : QStyledItemDelegate(&grid)
    , m_grid(grid)
{
}

void LibrarySlotDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // Rows start at 0 and slots at 1: row 0 is slot 1, and row 254 is slot 255.
    const int slot = index.row() + 1;
    const LibrarySlotView view = m_grid.slotModel().slotView(slot);
    // A painter without a device counts as ratio 1.
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const QPixmap tile =
        m_cache.tile(view, m_grid.tileState(slot), TileColours::from(m_grid.palette()), ratio);
    painter->drawPixmap(option.rect.topLeft(), tile);
    if ((option.state & QStyle::State_HasFocus) && m_grid.showsKeyboardFocus()) {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(option.palette.color(QPalette::Active, QPalette::Highlight), kFocusRingWidth));
        painter->setBrush(Qt::NoBrush);
        // A tile radius of 8 less the inset of 3 gives a ring radius of 5, so the ring follows the
        // tile's rounded corners at an even distance.
        const qreal radius = LibrarySlotTileGeometry::kTileRadius - kFocusRingInset;
        painter->drawRoundedRect(LibrarySlotTileGeometry::tile()
                                     .translated(option.rect.topLeft())
                                     .adjusted(kFocusRingInset, kFocusRingInset, -kFocusRingInset, -kFocusRingInset),
                                 radius, radius);
        painter->restore();
    }
}

QSize LibrarySlotDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    return {LibrarySlotTileGeometry::kWidth, LibrarySlotTileGeometry::kHeight};
}

bool LibrarySlotDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                    const QModelIndex& index)
{
    if (event->type() != QEvent::ToolTip || !index.isValid())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const LibrarySlotView slotView = m_grid.slotModel().slotView(index.row() + 1);
    const auto tooltip = statusTooltip(slotView);
    const QRectF circle = LibrarySlotTileGeometry::kindCircle().translated(option.rect.topLeft());
    // A tip shows only when statusTooltip has text for this slot and the pointer is inside the
    // circle. Passing the circle's rectangle lets Qt hide the tip once the pointer leaves it.
    if (tooltip && circle.contains(event->pos())) {
        QToolTip::showText(event->globalPos(), *tooltip, view->viewport(), circle.toAlignedRect());
        return true;
    }
    // Elsewhere on the tile any tip still showing is hidden. Returning true keeps the default
    // delegate from showing one of its own.
    QToolTip::hideText();
    event->ignore();
    return true;
}

}  // namespace kel::library
