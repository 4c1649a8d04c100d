#pragma once

#include "EngineFigures.h"

#include <filesystem>
#include <optional>
#include <string>

namespace kel::bench {

struct AppScenarioOptions {
    double seconds = 20;
    bool holdFullTier = false;
    std::filesystem::path folder;  // scratch space for the clips, removed by the caller
};

// S3: the engine as the application drives it. A server core on loopback
// (central state, snapshot builder, layer sources, stream output) with two
// 1080p H.264 video layers, an ISF generator layer and an NDI receiver layer
// fed 30 BGRA frames a second through the test runtime; the main output
// surface shown in an output window on the display; the canvas sent by the
// stream tap through the test runtime's sender.
//
// Needs a QGuiApplication on a display and the test runtimes in
// <executable>/../lib/kelvarin. Main thread. None, with `failure` set, when
// something could not be set up.
std::optional<Figures> runAppScenario(const AppScenarioOptions& options, std::string& renderer, std::string& failure);

}  // namespace kel::bench
