#pragma once

#include "library/ImportConflict.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Decides which slot each of several dropped files goes into. Pure functions
// of their arguments; the library window calls them on the main thread.
//
// A file whose name starts with exactly three ASCII digits naming 1–255 goes
// into that slot (a later file naming the same slot replaces the earlier).
// The other files fill the run of free slots from the drop slot upward; when
// that run is too short they take the slots from the drop slot upward
// whether occupied or not, skipping the numbered ones, and files left over
// after slot 255 are not placed at all.
namespace kel::library::LibraryImportPlanner {

struct Placement {
    int slot = 0;
    std::filesystem::path url;

    bool operator==(const Placement&) const = default;
};

struct Plan {
    // Numbered placements in ascending slot order, then the others in the
    // order of the dropped files.
    std::vector<Placement> placements;
    // An occupied numbered slot takes precedence over a lack of room.
    std::optional<ImportConflict> conflict;
};

// `isOccupied` is called only with numbers 1–255. A drop slot outside 1–255
// or no files: no placements and no conflict.
Plan plan(const std::vector<std::filesystem::path>& urls, int dropSlot, const std::function<bool(int)>& isOccupied);

// The slot that a file name selects ("007.png", "042 intro.mov"), or none.
std::optional<int> numberedSlot(const std::filesystem::path& url);

// The question put to the operator for a conflict; none without one.
std::optional<std::string> conflictMessage(const std::optional<ImportConflict>& conflict);

}  // namespace kel::library::LibraryImportPlanner
