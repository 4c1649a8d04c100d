/*
 * Keeps one drawn pixmap per library slot and redraws a slot only when the key built from its view
 * and tile state differs from the stored one. tile() checks the slot number and empties every
 * entry when the device pixel ratio changes. It then either returns the stored pixmap or paints a
 * fresh transparent one through LibrarySlotTilePainter and stores it with its key. The colours are
 * not part of the key, so a palette change needs clear().
 */
#include "library/ui/LibraryTileCache.h"

#include "library/ui/LibrarySlotTileGeometry.h"

#include <QPainter>

#include <cmath>

namespace kel::library {

LibraryTileCache::Key LibraryTileCache::Key::of(const LibrarySlotView& view, const TileState& state)
{
    Key key;
    key.kind = view.kind();
    if (view.slot.thumbnail)
        key.thumbnailKey = view.slot.thumbnail->image().cacheKey();
    key.durationText = tileDurationText(view).value_or(QString());
    key.layerSelections = view.layerSelections;
    key.ndiSourceAvailable = view.ndiSourceAvailable;
    key.ndiRuntimeAvailable = view.ndiRuntimeAvailable;
    key.omtSourceAvailable = view.omtSourceAvailable;
    key.omtRuntimeAvailable = view.omtRuntimeAvailable;
    // Hover and drop-target state reach the key only through the chosen border and the menu button
    // flag.
    key.border = LibrarySlotTilePainter::borderFor(view, state);
    key.showsMenuButton = state.isHovering;
    return key;
}

QPixmap LibraryTileCache::tile(const LibrarySlotView& view, const TileState& state, const TileColours& colours,
                               qreal devicePixelRatio)
{
    if (!isLibrarySlot(view.slot.index))
        return {};
    // Every stored pixmap was drawn at the old ratio, so all of them are dropped.
    if (devicePixelRatio != m_devicePixelRatio) {
        clear();
        m_devicePixelRatio = devicePixelRatio;
    }
    // Slot numbers start at 1, so slot n uses entry n - 1; the check above keeps the index in
    // range.
    auto& entry = m_entries[static_cast<std::size_t>(view.slot.index - 1)];
    Key key = Key::of(view, state);
    if (entry && entry->key == key)
        return entry->pixmap;

    using Geometry = LibrarySlotTileGeometry;
    // Rounded up so the scaled tile is never clipped: at ratio 1.1 a 108 × 84 tile needs 118.8 ×
    // 92.4, which becomes 119 × 93 pixels.
    QPixmap pixmap(static_cast<int>(std::ceil(Geometry::kWidth * devicePixelRatio)),
                   static_cast<int>(std::ceil(Geometry::kHeight * devicePixelRatio)));
    pixmap.setDevicePixelRatio(devicePixelRatio);
    // A new QPixmap's contents are undefined, so it is cleared before the painter draws over it.
    pixmap.fill(Qt::transparent);
    {
        // The painter is scoped so that painting ends before the pixmap is stored and returned.
        QPainter painter(&pixmap);
        LibrarySlotTilePainter::paint(painter, view, state, colours);
    }
    ++m_drawCount;
    entry = Entry{std::move(key), pixmap};
    return pixmap;
}

void LibraryTileCache::clear()
{
    for (auto& entry : m_entries)
        entry.reset();
}

}  // namespace kel::library
