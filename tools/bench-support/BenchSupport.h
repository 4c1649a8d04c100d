#pragma once

#include <filesystem>
#include <optional>
#include <vector>

// Small pieces the benchmarks share: their figures and their options.
namespace kel::bench {

// The value at fraction p (0–1) of the sorted values, to the nearest rank; 0
// when there are none.
double percentile(std::vector<double> values, double p);

// The resident memory in MiB (VmRSS) of this process, or of process `pid`
// when it is above 0; 0 where it cannot be read (a process that has ended).
double residentMiB(int pid = 0);

// CPU seconds this process has used so far, all its threads together
// (divided by wall seconds: the cores it kept busy).
double processCpuSeconds();

// Four distinct still images of width × height as PNG files in the folder
// ("still-1.png" to "still-4.png"), for image layers; returns their paths.
std::vector<std::filesystem::path> writeStills(const std::filesystem::path& folder, int width, int height);

// The value of a "--seconds N" option: a number above 0 and at most 3600,
// none for anything else.
std::optional<double> secondsOption(const char* text);

}  // namespace kel::bench
