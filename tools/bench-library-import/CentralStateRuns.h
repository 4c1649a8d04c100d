#pragma once

#include "BenchTiming.h"

#include <filesystem>
#include <vector>

namespace bench {

// The import through the central state: the files placed with
// AppState::importPlacements on a state with the real library dependencies
// (library file in `folder`, the real thumbnail worker, Qt's main executor
// and timer), layers with video sources, no render engine. The library file
// stays in `folder` for restoreRun.
ImportFigures centralStateImportRun(const std::vector<fs::path>& files, const fs::path& folder);

struct RestoreFigures {
    std::size_t records = 0;
    double restoreMs = 0;    // construction over the file minus over an empty library (medians)
    double decodeMs = 0;     // Thumbnail::fromPNG over the same stored thumbnails alone
    double loadMs = 0;       // of the restore: reading and decoding the file
    double saveMs = 0;       // of the restore: its one save
    double longestTaskMs = 0;  // of the main-thread work after construction
};

// A new central state over the library file `file`, against one over an
// empty library; median of `rounds` constructions each.
RestoreFigures restoreRun(const fs::path& file, int rounds);

}  // namespace bench
