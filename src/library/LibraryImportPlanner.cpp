/*
 * Splits the dropped files into those whose name picks a slot and the rest, checks the picked
 * slots and the free run from the drop slot through the caller's occupancy test, and turns the
 * outcome into placements and at most one conflict. conflictMessage turns that conflict into the
 * operator's question, and plan uses numberedSlot for each file.
 */
#include "library/LibraryImportPlanner.h"

#include "library/LibrarySlot.h"

#include <map>

namespace kel::library::LibraryImportPlanner {

std::optional<int> numberedSlot(const std::filesystem::path& url)
{
    const std::string name = url.filename().string();
    std::size_t digits = 0;
    // An explicit ASCII test: a locale or Unicode digit test would take
    // other scripts' digits as slot numbers.
    while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9')
        ++digits;
    // Exactly three leading digits: "07.png" stops at 2 and "0071.png" at 4, so neither names a
    // slot, while "042 intro.mov" gives 42.
    if (digits != 3)
        return std::nullopt;
    const int number = (name[0] - '0') * 100 + (name[1] - '0') * 10 + (name[2] - '0');
    if (!isLibrarySlot(number))
        return std::nullopt;
    return number;
}

Plan plan(const std::vector<std::filesystem::path>& urls, int dropSlot, const std::function<bool(int)>& isOccupied)
{
    Plan result;
    if (urls.empty() || !isLibrarySlot(dropSlot))
        return result;

    std::map<int, std::filesystem::path> numbered;
    // Pointers into urls keep the drop order for pairing with targets later; urls is not changed
    // during the call, so they stay valid.
    std::vector<const std::filesystem::path*> unnumbered;
    for (const auto& url : urls) {
        if (auto number = numberedSlot(url))
            numbered[*number] = url;
        else
            unnumbered.push_back(&url);
    }
    const std::size_t count = unnumbered.size();

    bool existingConflict = false;
    for (const auto& entry : numbered) {
        if (isOccupied(entry.first)) {
            existingConflict = true;
            break;
        }
    }

    // Only whether the free run reaches `count` matters, so it stops there.
    std::vector<int> targets;
    // The first pass stops at a numbered or occupied slot; example: drop slot 10 with slot 12
    // occupied and three unnumbered files gives targets 10 and 11, so there is not enough room.
    for (int slot = dropSlot; isLibrarySlot(slot) && targets.size() < count; ++slot) {
        if (numbered.contains(slot) || isOccupied(slot))
            break;
        targets.push_back(slot);
    }
    const bool enoughRoom = targets.size() >= count;
    if (!enoughRoom) {
        targets.clear();
        // The fallback skips only numbered slots and overwrites occupied ones; it can still end
        // short at 255, and the unnumbered files beyond targets.size() get no placement.
        for (int slot = dropSlot; isLibrarySlot(slot) && targets.size() < count; ++slot) {
            if (!numbered.contains(slot))
                targets.push_back(slot);
        }
    }

    for (const auto& entry : numbered)
        result.placements.push_back({entry.first, entry.second});
    for (std::size_t i = 0; i < targets.size(); ++i)
        result.placements.push_back({targets[i], *unnumbered[i]});

    if (existingConflict)
        result.conflict = ImportConflict{ImportConflict::Kind::conflictsWithExisting, 0};
    else if (!enoughRoom)
        result.conflict = ImportConflict{ImportConflict::Kind::notEnoughSlots, static_cast<int>(count)};
    return result;
}

std::optional<std::string> conflictMessage(const std::optional<ImportConflict>& conflict)
{
    if (!conflict)
        return std::nullopt;
    switch (conflict->kind) {
    case ImportConflict::Kind::conflictsWithExisting:
        return "One or more of the files provided conflict with existing library items. Do you want to continue "
               "and overwrite these items, or abandon this import?";
    case ImportConflict::Kind::notEnoughSlots:
        return "There are not enough free library slots where you have selected to insert " +
               std::to_string(conflict->count) +
               " items. Do you want to continue and overwrite existing library items, or abandon this import?";
    }
    return std::nullopt;
}

}  // namespace kel::library::LibraryImportPlanner
