#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kel::bench {

// S6: pictures selected mid-show over a moving 1280 × 720 video on layer 1,
// on a 1920 × 1080 canvas with one offscreen output and the frame tap. Each
// run starts a fresh engine (no picture cached), lets it run, selects its
// pictures on layers 2, 3, … at once and waits until they show (at most
// `showLimitSeconds`), then one second more. The gaps between delivered
// frames are watched every 2 ms from the selection's second before to the
// end, as kel-headless reports "longest gap". The first run selects nothing
// and watches the video alone for `baselineSeconds`, beside which the others
// are read: on a busy machine the longest gap grows with the time watched, so
// compare runs of like length, and the ticks over 40 ms a second. Once the
// pictures show, the longest gap and the frame rate of that last second are
// given apart: they tell what drawing the pictures costs each frame, beside
// what loading them cost. Prints one line a run.
struct PictureScenarioOptions {
    std::filesystem::path folder;  // where the PNG files are written
    double baselineSeconds = 20;
    double showLimitSeconds = 120;
};

// False, with `failure` set, when no GL context could be made.
bool runPictureScenario(const PictureScenarioOptions& options, std::string& renderer, std::string& failure);

}  // namespace kel::bench
