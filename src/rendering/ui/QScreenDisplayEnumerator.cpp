/*
 * Lists the system's screens through Qt and raises screensChanged when a screen is added or
 * removed or when any screen's geometry changes. Every screen, including one added later, gets a
 * geometry connection through watch, which Qt drops when that screen is destroyed.
 */
#include "rendering/ui/QScreenDisplayEnumerator.h"

#include "rendering/external/DisplayIdentifier.h"

#include <QGuiApplication>
#include <QScreen>

namespace kel::rendering {

QScreenDisplayEnumerator::QScreenDisplayEnumerator()
{
    for (QScreen* screen : QGuiApplication::screens())
        watch(screen);
    connect(qGuiApp, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
        watch(screen);
        // Watched before the signal, so geometry changes on the new screen are already reported.
        screensChanged.emit();
    });
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, [this](QScreen*) { screensChanged.emit(); });
}

QScreenDisplayEnumerator::~QScreenDisplayEnumerator() = default;

void QScreenDisplayEnumerator::watch(QScreen* screen)
{
    connect(screen, &QScreen::geometryChanged, this, [this] { screensChanged.emit(); });
}

ScreenDescription QScreenDisplayEnumerator::describe(const QScreen& screen)
{
    const QRect geometry = screen.geometry();
    // The identity fields and the geometry in device-independent pixels, with the device-pixel
    // ratio.
    return {screen.name().toStdString(),    screen.manufacturer().toStdString(), screen.model().toStdString(),
            screen.serialNumber().toStdString(), geometry.width(), geometry.height(), screen.devicePixelRatio()};
}

std::vector<ScreenDescription> QScreenDisplayEnumerator::screens() const
{
    std::vector<ScreenDescription> result;
    for (const QScreen* screen : QGuiApplication::screens())
        result.push_back(describe(*screen));
    return result;
}

QScreen* QScreenDisplayEnumerator::screenFor(std::uint32_t id) const
{
    // A linear scan that describes each screen and hashes it with displayIdentifier; it returns
    // the first match in screens() order, or null if none matches.
    for (QScreen* screen : QGuiApplication::screens())
        if (displayIdentifier(describe(*screen)) == id)
            return screen;
    return nullptr;
}

}  // namespace kel::rendering
