#pragma once

#include "rendering/model/RenderPerformanceSnapshot.h"

#include <string>

namespace kel::rendering {

// The output window's statistics line, e.g.
// "FPS 30.0 | Compose 3.5ms | Present 1.2ms | Scale 0.75". Numbers are
// written with "." whatever the process locale; a non-finite one as "nan",
// "inf" or "-inf".
std::string formatStatisticsOverlay(const RenderPerformanceSnapshot& snapshot);

}  // namespace kel::rendering
