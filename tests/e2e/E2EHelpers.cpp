/*
 * Helpers for end-to-end tests: writing a one-colour PNG, reading a pixel's colour from a BGRA
 * frame and comparing colours within a tolerance.
 */
#include "e2e/E2EHelpers.h"

#include <QImage>

#include <cstdlib>
#include <stdexcept>

namespace kel::test {

void writeSolidPng(const std::filesystem::path& path, int width, int height, std::uint8_t red, std::uint8_t green,
                   std::uint8_t blue)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(red, green, blue));
    if (!image.save(QString::fromStdString(path.string()), "PNG"))
        throw std::runtime_error("cannot write " + path.string());
}

std::array<int, 3> rgbAt(const PixelBuffer& frame, int x, int y)
{
    const std::uint8_t* pixel = frame.row(y) + static_cast<std::size_t>(x) * 4;
    // Each pixel takes four bytes stored blue, green, red, alpha, so the first three are reversed
    // to give red, green, blue.
    return {pixel[2], pixel[1], pixel[0]};
}

bool near(const std::array<int, 3>& actual, const std::array<int, 3>& expected, int tolerance)
{
    for (std::size_t i = 0; i < 3; ++i) {
        if (std::abs(actual[i] - expected[i]) > tolerance)
            return false;
    }
    return true;
}

}  // namespace kel::test
