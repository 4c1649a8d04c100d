#pragma once

#include <optional>
#include <string>
#include <utility>

namespace kel::streams {

// Whether a network-video runtime was loaded: available, or unavailable with
// a text for the user. Fixed when its discovery object is made. A value type.
class NetworkRuntimeStatus {
public:
    static NetworkRuntimeStatus available() { return NetworkRuntimeStatus(std::nullopt); }
    static NetworkRuntimeStatus unavailable(std::string text) { return NetworkRuntimeStatus(std::move(text)); }

    bool isAvailable() const { return !m_unavailableText.has_value(); }
    // Empty while available.
    std::string statusText() const { return m_unavailableText.value_or(std::string()); }

    bool operator==(const NetworkRuntimeStatus&) const = default;

private:
    explicit NetworkRuntimeStatus(std::optional<std::string> unavailableText)
        : m_unavailableText(std::move(unavailableText))
    {
    }
    std::optional<std::string> m_unavailableText;
};

using NDIRuntimeStatus = NetworkRuntimeStatus;
using OMTRuntimeStatus = NetworkRuntimeStatus;

}  // namespace kel::streams
