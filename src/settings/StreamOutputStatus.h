#pragma once

#include "platform/Observable.h"

#include <optional>
#include <string>

namespace kel::settings {

// The failure reasons of the two network outputs, as the stream output
// controller keeps them (none while an output has nothing to report). The
// settings window only reads and subscribes; the owner outlives the window.
struct StreamOutputStatus {
    Observable<std::optional<std::string>>& ndi;
    Observable<std::optional<std::string>>& omt;
};

}  // namespace kel::settings
