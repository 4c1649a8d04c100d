/*
 * Collects the measuring helpers that the benchmarks share: nearest-rank percentiles, resident
 * memory read from the Linux /proc status file, CPU time from the POSIX per-process clock, test
 * stills drawn with Qt, and a check on the seconds option. The functions share no state, so they
 * can be called in any order.
 */
#include "BenchSupport.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QString>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

namespace kel::bench {

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // Nearest rank by rounding: with 5 values and p 0.95, 0.95 × 4 + 0.5 = 4.3, which truncates to
    // index 4, the largest; p 0.5 gives 2.5, which truncates to 2, the middle value.
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

double residentMiB(int pid)
{
    std::ifstream status(pid > 0 ? "/proc/" + std::to_string(pid) + "/status" : std::string("/proc/self/status"));
    std::string line;
    while (std::getline(status, line)) {
        // VmRSS is given in kB, so the number after the six-character label is divided by 1024 to
        // get MiB.
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atof(line.c_str() + 6) / 1024.0;
    }
    return 0;
}

double processCpuSeconds()
{
    timespec used{};
    if (::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used) != 0)
        return 0;
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) * 1e-9;
}

std::vector<std::filesystem::path> writeStills(const std::filesystem::path& folder, int width, int height)
{
    std::vector<std::filesystem::path> paths;
    const QColor colours[] = {QColor(200, 40, 40), QColor(40, 200, 40), QColor(40, 40, 200), QColor(220, 220, 60)};
    for (int i = 0; i < 4; ++i) {
        QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
        image.fill(colours[i]);
        QPainter painter(&image);
        // Each still's white rectangle starts a further width/8 to the right, so the four images
        // differ in shape as well as colour.
        painter.fillRect(width / 8 * (i + 1), height / 6, width / 5, height / 3, QColor(255, 255, 255, 180));
        painter.end();
        const auto path = folder / ("still-" + std::to_string(i + 1) + ".png");
        image.save(QString::fromStdString(path.string()), "PNG");
        paths.push_back(path);
    }
    return paths;
}

std::optional<double> secondsOption(const char* text)
{
    char* end = nullptr;
    const double seconds = std::strtod(text, &end);
    // The `!(seconds > 0)` test also rejects NaN, and the `end` checks reject empty text and
    // trailing characters.
    if (end == text || *end != '\0' || !(seconds > 0) || seconds > 3600)
        return std::nullopt;
    return seconds;
}

}  // namespace kel::bench
