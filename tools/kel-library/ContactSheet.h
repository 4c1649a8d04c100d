#pragma once

#include <QImage>

#include <optional>
#include <string>
#include <vector>

namespace kel::tools {

// Draws thumbnails into a grid of 104 × 80 cells, 8 per row, on mid grey,
// each centred in its cell; a cell without a thumbnail is darker. Writes it
// as PNG; false when the file cannot be written.
bool writeContactSheet(const std::vector<std::optional<QImage>>& thumbnails, const std::string& path);

}  // namespace kel::tools
