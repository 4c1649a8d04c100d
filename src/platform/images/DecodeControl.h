#pragma once

#include <functional>
#include <stop_token>

namespace kel::images {

// How the one who asked for a decode steers it from another thread. A
// default control lets every decode run to its end.
struct DecodeControl {
    // Checked between rows (and between the steps of a decode that cannot
    // be cut): once requested, the decode ends within a few rows with the
    // error "stopped".
    std::stop_token stop;
    // Asked once the decoded picture's size is known, before its pixels are
    // allocated where the format allows (else right after): false ends the
    // decode with the error "held back".
    std::function<bool(int width, int height)> admit;

    bool stopRequested() const { return stop.stop_requested(); }
    bool admits(int width, int height) const { return !admit || admit(width, height); }
};

}  // namespace kel::images
