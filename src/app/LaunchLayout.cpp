/*
 * Pure rectangle arithmetic for the launch layout. launchLibraryFrame picks a Library frame beside
 * the Output frame, and frameWithin fits any frame inside an available area.
 */
#include "app/LaunchLayout.h"

#include <algorithm>

namespace kel::app {

namespace {

long long coveredArea(const QRect& a, const QRect& b)
{
    const QRect both = a.intersected(b);
    // The area is computed in long long so multiplying two int sides cannot overflow int.
    return both.isEmpty() ? 0 : static_cast<long long>(both.width()) * both.height();
}

}  // namespace

QRect launchLibraryFrame(const QRect& available, const QRect& output, QSize libraryFrame, QSize libraryNarrowest)
{
    const int width = std::min(libraryFrame.width(), available.width());
    const int height = std::min(libraryFrame.height(), available.height());
    const int narrowest = std::min(libraryNarrowest.width(), width);
    const int lowest = std::min(libraryNarrowest.height(), height);
    // QRect::right() is the last pixel column, so this counts the columns past the Output. For
    // example, available right 1919 and output right 999 give 920, and the Library then starts at
    // 1000.
    const int roomRight = available.right() - output.right();
    const int roomBelow = available.bottom() - output.bottom();

    if (roomRight >= narrowest)
        return {output.right() + 1, available.top(), std::min(width, roomRight), height};
    if (roomBelow >= lowest)
        return {available.left(), output.bottom() + 1, width, std::min(height, roomBelow)};

    const QRect atRight(available.right() - narrowest + 1, available.top(), narrowest, height);
    const QRect atBottom(available.left(), available.bottom() - lowest + 1, width, lowest);
    // On equal coverage the right-edge frame is chosen.
    return coveredArea(atBottom, output) < coveredArea(atRight, output) ? atBottom : atRight;
}

QRect frameWithin(const QRect& available, const QRect& frame)
{
    const QSize size = frame.size().boundedTo(available.size());
    // Because the size was already bounded to available, the upper clamp bound is never below the
    // lower one.
    const int x = std::clamp(frame.x(), available.left(), available.right() - size.width() + 1);
    const int y = std::clamp(frame.y(), available.top(), available.bottom() - size.height() + 1);
    return {x, y, size.width(), size.height()};
}

}  // namespace kel::app
