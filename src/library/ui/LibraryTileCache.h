#pragma once

#include "library/ui/LibrarySlotTilePainter.h"

#include <QPixmap>

#include <array>
#include <optional>

namespace kel::library {

// One drawn pixmap per slot, so scrolling copies tiles instead of laying out
// their texts and shapes again. An entry is reused while everything the tile
// shows is unchanged (the key below); otherwise the tile is drawn afresh.
// The owner empties the cache when the palette changes. GUI thread only.
class LibraryTileCache {
public:
    // Everything a tile's pixels depend on besides the palette and the ratio.
    struct Key {
        std::optional<rendering::MediaKind> kind;
        qint64 thumbnailKey = 0;
        QString durationText;
        std::vector<LayerSelectionInfo> layerSelections;
        bool ndiSourceAvailable = false;
        bool ndiRuntimeAvailable = false;
        bool omtSourceAvailable = false;
        bool omtRuntimeAvailable = false;
        TileBorder border = TileBorder::plain;
        bool showsMenuButton = false;

        static Key of(const LibrarySlotView& view, const TileState& state);
        bool operator==(const Key&) const = default;
    };

    // The tile of `view.slot.index` at `devicePixelRatio`, drawn only when
    // its key differs from the stored one. A new ratio empties the cache.
    // A null pixmap for a number outside 1–255.
    QPixmap tile(const LibrarySlotView& view, const TileState& state, const TileColours& colours,
                 qreal devicePixelRatio);

    void clear();
    // How many tiles were drawn (not copied) since construction.
    int drawCount() const { return m_drawCount; }

private:
    struct Entry {
        Key key;
        QPixmap pixmap;
    };

    std::array<std::optional<Entry>, kLibrarySlotCount> m_entries;
    qreal m_devicePixelRatio = 0;
    int m_drawCount = 0;
};

}  // namespace kel::library
