#pragma once

#include "library/ui/LibrarySlotView.h"

#include <QString>

#include <vector>

class QMenu;
class QWidget;

namespace kel::library {

class LibrarySlotActions;

// One entry of a tile's actions menu.
struct SlotMenuItem {
    enum Action { configureNDI, configureOMT, editShader, clearSlot, requestClearAll, separator };

    QString text;
    Action action = separator;

    bool operator==(const SlotMenuItem&) const = default;
};

// The actions menu of a Library tile, the same for its menu button and its
// context menu. GUI thread.
namespace LibrarySlotMenu {

// The entries in order: "NDI Video...", "OMT Video...", "Edit Shader…" or
// "New Shader…", a separator, "Clear", and with Alt held a separator and
// "Clear All Library...". Pure.
std::vector<SlotMenuItem> items(const LibrarySlotView& view, bool altHeld);

// Whether Alt counts as held now: the window's monitor says so, or the
// keyboard's current modifiers include Alt.
bool isAltHeld(const LibrarySlotView& view);

// A menu titled "Slot N Actions" whose entries call `actions` with the slot.
// Without Alt held it still carries the Alt entries, hidden; pressing Alt
// while it is open shows them until it closes (desktops often take
// Alt+click for themselves, so Alt held while clicking may never arrive).
// Owned by `parent`; deletes itself after it hides.
QMenu* makeMenu(const LibrarySlotView& view, LibrarySlotActions& actions, QWidget* parent);

}  // namespace LibrarySlotMenu

}  // namespace kel::library
