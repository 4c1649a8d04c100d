#include "streams/model/OMTSourceDiscovery.h"

#include <algorithm>

namespace kel::streams {

OMTSourceDiscovery::OMTSourceDiscovery(OMTRuntimeStatus status)
    : m_runtimeStatus(std::move(status))
{
}

std::shared_ptr<OMTSourceDiscovery> OMTSourceDiscovery::shared()
{
    // A function-local static is initialised once even under concurrent first calls.
    static const std::shared_ptr<OMTSourceDiscovery> instance = std::make_shared<OMTSourceDiscovery>(
        OMTRuntimeStatus::unavailable("The OMT runtime is not supported by this build yet."));
    return instance;
}

bool OMTSourceDiscovery::containsSource(const std::string& address) const
{
    return descriptor(address).has_value();
}

std::optional<OMTSourceDescriptor> OMTSourceDiscovery::descriptor(const std::string& address) const
{
    const auto& list = m_sources.get();
    const auto it = std::ranges::find(list, address, &OMTSourceDescriptor::address);
    if (it == list.end())
        return std::nullopt;
    return *it;
}

}  // namespace kel::streams
