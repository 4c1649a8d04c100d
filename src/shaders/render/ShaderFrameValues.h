#pragma once

#include "shaders/isf/ISFDocument.h"
#include "shaders/translate/KelUniformBlock.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The per-frame values a translated program reads, computed from plain
// values so that the source, the helper's thumbnails and the tests agree.
namespace kel::shaders {

// The 48-byte block of one frame: time and timeDelta converted to float
// (callers take the differences in double), the frame counter, the render
// size as given (not cut to whole pixels), padding 0, and the date of
// `wallClock` in the process's time zone as (year, month 1–12, day, seconds
// since midnight with fraction).
KelUniformBlock makeUniformBlock(double time, double timeDelta, std::int32_t frame, double width, double height,
                                 std::chrono::system_clock::time_point wallClock);

// The input array of one frame, one vec4 per input in order: an event reads
// x = 1 while it has a queued trigger; a long's x carries the bit pattern of
// its value as a 32-bit integer (never a float number); the other kinds their
// four lanes as floats. A value missing from `values` is the input's default.
// Never empty: without inputs, one zero vector.
std::vector<std::array<float, 4>> packInputValues(const std::vector<ISFDocument::Input>& inputs,
                                                  const std::map<std::string, InputValue>& values,
                                                  const std::map<std::string, std::int64_t>& eventCounts);

}  // namespace kel::shaders
