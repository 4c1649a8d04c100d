#pragma once

#include "platform/Observable.h"

#include <string>
#include <vector>

namespace kel::rendering {

// One screen as the windowing system reports it.
struct ScreenDescription {
    std::string name;  // the connector, e.g. "HDMI-1"
    std::string manufacturer;
    std::string model;
    std::string serialNumber;
    int logicalWidth = 0;
    int logicalHeight = 0;
    double devicePixelRatio = 1.0;

    bool operator==(const ScreenDescription&) const = default;
};

// The screens of the system, in its order, and a signal for any change of
// them (added, removed, resized). Main thread.
class DisplayEnumerator {
public:
    virtual ~DisplayEnumerator() = default;
    virtual std::vector<ScreenDescription> screens() const = 0;
    Signal<> screensChanged;
};

}  // namespace kel::rendering
