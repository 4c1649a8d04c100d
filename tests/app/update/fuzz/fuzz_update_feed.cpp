// libFuzzer target: the update feed document comes from the network.
#include "app/update/UpdateFeed.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto result = kel::update::UpdateFeed::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (result)
        (void)result->version.text();
    else
        (void)result.error().message;
    return 0;
}
