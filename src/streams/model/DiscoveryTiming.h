#pragma once

#include <chrono>

namespace kel::streams {

// How the discovery poll loops pace themselves; tests shorten both.
struct DiscoveryTiming {
    // The longest one NDI finder wait for a change of the source list.
    std::chrono::milliseconds ndiWait{1000};
    // The pause between two reads of the OMT address list; stop() cuts it short.
    std::chrono::milliseconds omtPause{1000};
};

}  // namespace kel::streams
