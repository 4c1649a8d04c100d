// libFuzzer target: any bytes through the shader host protocol's decoders,
// the way the application reads a host's answers and a host reads the
// application's requests. Incomplete and malformed are fine answers; a
// crash, a sanitizer report or a complete message that does not encode
// back to its own bytes is a finding.

#include "shaders/host/ShaderHostProtocol.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

using namespace kel::shaders;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> bytes(data, size);
    const auto request = ShaderHostProtocol::decodeRequest(bytes);
    if (request.status == protocol::DecodeStatus::complete) {
        const auto again = ShaderHostProtocol::encodeRequest(request.value);
        if (again.size() != request.consumed || !std::equal(again.begin(), again.end(), data))
            std::abort();
    }
    const auto reply = ShaderHostProtocol::decodeReply(bytes);
    if (reply.status == protocol::DecodeStatus::complete) {
        const auto again = ShaderHostProtocol::encodeReply(reply.value);
        if (again.size() != reply.consumed || !std::equal(again.begin(), again.end(), data))
            std::abort();
    }
    return 0;
}
