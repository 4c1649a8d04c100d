#pragma once

#include "library/ui/LibraryTileCache.h"

#include <QStyledItemDelegate>

namespace kel::library {

class LibraryGridView;

// Paints the grid's visible tiles (copies from LibraryTileCache, drawn by
// LibrarySlotTilePainter when something changed), a focus ring around the
// current tile while the grid shows keyboard focus, and shows the status
// circle's tooltip. GUI thread; the grid owns it and outlives its use.
class LibrarySlotDelegate final : public QStyledItemDelegate {
public:
    explicit LibrarySlotDelegate(LibraryGridView& grid);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    LibraryTileCache& cache() { return m_cache; }

private:
    LibraryGridView& m_grid;
    // Painting is const in Qt's interface; the cache is what it fills.
    mutable LibraryTileCache m_cache;
};

}  // namespace kel::library
