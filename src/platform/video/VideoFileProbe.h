#pragma once

#include "platform/PixelBuffer.h"
#include "platform/Result.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>

namespace kel::video {

// What a probe of a video file tells without decoding it.
struct VideoFileInfo {
    std::optional<double> duration;  // seconds, from the container; none when unknown
    bool hasVideoStream = false;     // a video stream that is not cover art
    double frameRate = 0.0;          // of that stream; 0 when unknown or without one
};

// Reads the container's header through the same safe open as VideoFile. A
// file without a video stream (audio only, or only cover art) still gives its
// duration. Any thread; `stop`, when given, aborts blocking reads once it
// reads true.
Result<VideoFileInfo> readVideoFileInfo(const std::string& path, const std::atomic<bool>* stop = nullptr);

// The first picture of a video file in presentation order, and how to show
// it: stretch its width by `sampleAspectRatio`, then turn it clockwise by
// `clockwiseQuarterTurns` (the display matrix's rotation; flips and other
// transforms are ignored).
struct FirstVideoFrame {
    std::shared_ptr<const PixelBuffer> pixels;  // BGRA, the coded size
    double sampleAspectRatio = 1.0;             // 1 when unknown
    int clockwiseQuarterTurns = 0;              // 0 to 3
};

// Decodes the first frame with a single decoding thread (callers run several
// at once on a pool). Any thread; `stop` as above.
Result<FirstVideoFrame> readFirstVideoFrame(const std::string& path, const std::atomic<bool>* stop = nullptr);

// Clockwise quarter turns for a display matrix's counter-clockwise rotation in
// degrees: round(-degrees / 90) mod 4; 0 for a value that is not finite.
int clockwiseQuarterTurnsFor(double counterClockwiseDegrees);

}  // namespace kel::video
