#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kel::tools {

// kel-library thumbs: each file's thumbnail (and a video's probe) made as an
// import makes them, on the thumbnail worker, one line per file in order.
// Runs the Qt event loop until every result is in; needs a QCoreApplication.
// Returns the exit code.
int thumbs(const std::vector<std::string>& files, const std::optional<std::string>& sheet);

}  // namespace kel::tools
