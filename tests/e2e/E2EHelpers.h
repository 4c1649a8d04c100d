#pragma once

#include "platform/PixelBuffer.h"

#include <array>
#include <cstdint>
#include <filesystem>

namespace kel::test {

// A w × h PNG of one opaque colour.
void writeSolidPng(const std::filesystem::path& path, int width, int height, std::uint8_t red, std::uint8_t green,
                   std::uint8_t blue);

// (red, green, blue) of a BGRA pixel.
std::array<int, 3> rgbAt(const PixelBuffer& frame, int x, int y);

// True when every channel is within `tolerance`.
bool near(const std::array<int, 3>& actual, const std::array<int, 3>& expected, int tolerance = 2);

}  // namespace kel::test
