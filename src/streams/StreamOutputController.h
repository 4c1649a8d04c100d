#pragma once

#include "platform/Observable.h"

#include <optional>
#include <string>

namespace kel::app {
class AppPreferences;
}

namespace kel::streams {

// Sends the canvas as NDI and OMT video. For now it only publishes the two
// status messages, both none: no sender exists yet. The application entry
// makes exactly one and keeps it for the life of the process. Main thread
// only.
class StreamOutputController {
public:
    explicit StreamOutputController(app::AppPreferences& preferences);
    StreamOutputController(const StreamOutputController&) = delete;
    StreamOutputController& operator=(const StreamOutputController&) = delete;

    // None while that output is fine or off, else the status text reported
    // for it.
    Observable<std::optional<std::string>>& ndiOutputStatusMessage() { return m_ndiOutputStatusMessage; }
    Observable<std::optional<std::string>>& omtOutputStatusMessage() { return m_omtOutputStatusMessage; }

private:
    app::AppPreferences& m_preferences;
    Observable<std::optional<std::string>> m_ndiOutputStatusMessage;
    Observable<std::optional<std::string>> m_omtOutputStatusMessage;
};

}  // namespace kel::streams
