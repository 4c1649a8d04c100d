#pragma once

#include <QCoreApplication>
#include <QGuiApplication>
#include <QString>
#include <QWindow>

#include <chrono>
#include <functional>

namespace kel::test {

// Runs the test's own event loop until `done` holds: windows on the private
// display are shown, exposed and painted only while events are processed.
// `guard` only bounds a hang; false when it ran out.
inline bool processEventsUntil(const std::function<bool()>& done,
                               std::chrono::milliseconds guard = std::chrono::seconds(60))
{
    const auto deadline = std::chrono::steady_clock::now() + guard;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// How many full-screen external output windows are open.
inline int externalOutputWindowCount()
{
    int count = 0;
    for (QWindow* window : QGuiApplication::topLevelWindows())
        if (window->title() == QLatin1String("External Output"))
            ++count;
    return count;
}

}  // namespace kel::test
