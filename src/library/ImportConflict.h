#pragma once

namespace kel::library {

// Why a multi-file drop asks the operator before importing.
struct ImportConflict {
    enum class Kind {
        // The free run at the drop slot is shorter than the files without a
        // slot number; count is the number of those files.
        notEnoughSlots,
        // A numbered file names an occupied slot; count is 0.
        conflictsWithExisting,
    };
    Kind kind = Kind::notEnoughSlots;
    int count = 0;

    bool operator==(const ImportConflict&) const = default;
};

}  // namespace kel::library
