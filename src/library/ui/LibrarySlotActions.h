#pragma once

#include <filesystem>
#include <vector>

namespace kel::library {

// What a tile of the Library grid can ask for, one method per user action.
// Each call carries the slot number current when the user acted; the
// receiver checks ranges itself. The Library window implements it; the grid
// calls it on the GUI thread, never from inside a drag-and-drop event (drops
// post their calls to the main executor).
class LibrarySlotActions {
public:
    virtual ~LibrarySlotActions() = default;

    // Files dropped on `slot`, in the order the drag carried them.
    virtual void importFiles(std::vector<std::filesystem::path> files, int slot) = 0;
    // A tile dragged onto another (equal numbers included).
    virtual void swapSlots(int source, int target) = 0;
    virtual void clearSlot(int slot) = 0;
    // "Clear All Library...": asks before anything is cleared.
    virtual void requestClearAll() = 0;
    virtual void editShader(int slot) = 0;
    virtual void configureNDI(int slot) = 0;
    virtual void configureOMT(int slot) = 0;
    // A left double click on a tile, outside its menu button.
    virtual void doubleClick(int slot) = 0;
};

}  // namespace kel::library
