#pragma once

#include "shaders/vet/ShaderVetProtocol.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

// How the vet judges what one frame of a program costs a shader host at
// canvas size without drawing a canvas-sized frame in the helper (which
// would take seconds for exactly the programs it must refuse). The helper
// draws the program at two small sizes of the canvas's shape, timing the CPU
// its rasteriser spends, and the cost is projected per pixel to the canvas
// and shared among the rasteriser threads of a shader host's renderer.
// The helper's CPU time rather than its wall time, so that a busy machine
// does not make an ordinary shader look slow. Pure functions.
namespace kel::shaders::VetFrameCost {

// The probes of one vet: the small size at time 0, then the larger size at
// time 0 and one second later (frame 30, delta 1/30: a layer at 30 Hz). Each
// probe's limit is the time past which the canvas frame projects to twice
// the budget, so the helper draws nothing more for such a program.
std::vector<HelperProbe> plan(int canvasWidth, int canvasHeight, std::chrono::milliseconds budget, int parallelism,
                              std::chrono::system_clock::time_point wallClock);

// The CPU time one probe counts, from draws of it that `timedDraw` makes
// and times (in microseconds; negative when the draw failed, which ends
// the probe with nullopt). A draw's time can carry what the program does not
// cost: pages reclaimed or compacted for the renderer on a machine short of
// memory, cold caches beside busy cores. That does not repeat on the next
// draw of the same target, while the program's own cost does, so the least
// of two draws counts, and of three while the least is over the limit. A
// first draw far over the limit (eight times) is the program's own cost: it
// is not drawn again, so a slow program costs the helper no more time.
std::optional<long long> leastOfDraws(std::uint32_t limitMicros, const std::function<long long()>& timedDraw);

// The projected render-thread time of one canvas frame, in milliseconds,
// from the times of the probes drawn (all of them, or the first ones when
// one ran over its limit). 0 without any time.
double projectMillis(std::span<const HelperProbe> probes, std::span<const std::uint32_t> micros, int canvasWidth,
                     int canvasHeight, int parallelism);

// The rasteriser threads a shader host's software renderer uses in this
// process: LP_NUM_THREADS when set (0 draws on the calling thread: 1),
// otherwise the cores this process may use, at most 8 (a software rasteriser gains little past 8
// threads on this machine class).
int renderParallelism();

// A projected cost as the vet states it, in its refusals and its log alike:
// "about 8120 ms" (to 10 ms, at least 10 ms).
std::string aboutMillis(double projectedMillis);

// The frame budget's refusal text for a projected cost at a canvas size.
std::string overBudgetMessage(double projectedMillis, int canvasWidth, int canvasHeight,
                              std::chrono::milliseconds budget);

}  // namespace kel::shaders::VetFrameCost
