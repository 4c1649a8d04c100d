#pragma once

#include "library/LibraryLayerStatus.h"
#include "library/LibrarySlot.h"

#include <QString>

#include <optional>
#include <vector>

namespace kel::library {

// What one tile of the Library window shows: a snapshot of one slot and of
// the state around it, built by LibrarySlotModel when the tile is painted or
// asked about. A plain value; the thumbnail's image is shared, not copied.
// The hover and drop-target states belong to the grid, the callbacks to
// LibrarySlotActions.
struct LibrarySlotView {
    LibrarySlot slot;
    // The layers whose library-select channel names this slot, in layer
    // order; empty when none does.
    std::vector<LayerSelectionInfo> layerSelections;
    // The slot holds an NDI source whose name discovery currently lists.
    bool ndiSourceAvailable = false;
    bool ndiRuntimeAvailable = false;
    // The slot holds an OMT source whose address discovery currently lists.
    bool omtSourceAvailable = false;
    bool omtRuntimeAvailable = false;
    // The window's Alt key state (the menus read it).
    bool isOptionHeld = false;

    std::optional<rendering::MediaKind> kind() const
    {
        return slot.asset ? std::optional(slot.asset->kind()) : std::nullopt;
    }
};

// The duration text of a video tile's badge: none unless the slot holds a
// video with a known duration; 30 frames per second when the rate is unknown.
std::optional<QString> tileDurationText(const LibrarySlotView& view);

// The tooltip of the NDI or OMT status circle; none for other kinds. The
// runtime's absence wins over the source flag.
std::optional<QString> statusTooltip(const LibrarySlotView& view);

// "Slot N".
QString accessibleSlotName(const LibrarySlotView& view);
// What the kind badge shows: "Empty", "Image", "Video" (", " and the duration
// when known), "Shader", "NDI source, Available" / "…, Unavailable", OMT alike.
QString accessibleSlotDescription(const LibrarySlotView& view);

}  // namespace kel::library
