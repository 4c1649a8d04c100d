#pragma once

#include "rendering/external/DisplayEnumerator.h"

#include <QObject>

#include <cstdint>

class QScreen;

namespace kel::rendering {

// The system's screens through Qt: one entry per QScreen in
// QGuiApplication::screens() order, and screensChanged on a screen added or
// removed and on any screen's geometry change. GUI thread.
class QScreenDisplayEnumerator final : public QObject, public DisplayEnumerator {
public:
    QScreenDisplayEnumerator();
    ~QScreenDisplayEnumerator() override;

    std::vector<ScreenDescription> screens() const override;
    // The first screen with that display identifier, if any.
    QScreen* screenFor(std::uint32_t id) const;

    static ScreenDescription describe(const QScreen& screen);

private:
    void watch(QScreen* screen);
};

}  // namespace kel::rendering
