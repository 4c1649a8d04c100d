#include "streams/model/NDISourceDiscovery.h"

#include <algorithm>

namespace kel::streams {

NDISourceDiscovery::NDISourceDiscovery(NDIRuntimeStatus status)
    : m_runtimeStatus(std::move(status))
{
}

std::shared_ptr<NDISourceDiscovery> NDISourceDiscovery::shared()
{
    // A function-local static is initialised once even under concurrent first calls.
    static const std::shared_ptr<NDISourceDiscovery> instance = std::make_shared<NDISourceDiscovery>(
        NDIRuntimeStatus::unavailable("The NDI runtime is not supported by this build yet."));
    return instance;
}

bool NDISourceDiscovery::containsSource(const std::string& sourceName) const
{
    return descriptor(sourceName).has_value();
}

std::optional<NDISourceDescriptor> NDISourceDiscovery::descriptor(const std::string& sourceName) const
{
    const auto& list = m_sources.get();
    const auto it = std::ranges::find(list, sourceName, &NDISourceDescriptor::sourceName);
    if (it == list.end())
        return std::nullopt;
    return *it;
}

}  // namespace kel::streams
