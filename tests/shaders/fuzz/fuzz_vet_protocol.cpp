// libFuzzer target: any bytes through the vet protocol's decoders, the way
// the service reads the helper's output and the helper reads the service's
// requests. Incomplete and malformed are fine answers; a crash, a sanitizer
// report or a complete message that does not encode back to its own bytes
// is a finding.

#include "shaders/vet/ShaderVetProtocol.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <span>
#include <variant>

using namespace kel::shaders;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> bytes(data, size);
    const auto request = ShaderVetProtocol::decodeRequest(bytes);
    if (request.status == ShaderVetProtocol::DecodeStatus::complete) {
        const auto again = ShaderVetProtocol::encodeRequest(request.value);
        if (again.size() != request.consumed || !std::equal(again.begin(), again.end(), data))
            std::abort();
    }
    for (const bool pixels : {false, true}) {
        const auto reply = ShaderVetProtocol::decodeReply(bytes, pixels);
        if (reply.status == ShaderVetProtocol::DecodeStatus::complete && reply.consumed > size)
            std::abort();
        const auto message = ShaderVetProtocol::decodeHelperMessage(bytes, pixels);
        if (message.status != ShaderVetProtocol::DecodeStatus::complete)
            continue;
        if (message.consumed > size)
            std::abort();
        if (const auto* built = std::get_if<HelperBuilt>(&message.value)) {
            const auto again = ShaderVetProtocol::encodeBuilt(*built);
            if (again.size() != message.consumed || !std::equal(again.begin(), again.end(), data))
                std::abort();
        } else if (reply.status != ShaderVetProtocol::DecodeStatus::complete || reply.consumed != message.consumed) {
            // A reply read as a message is the same reply.
            std::abort();
        }
    }
    const auto hello = ShaderVetProtocol::decodeHello(bytes);
    if (hello.status == ShaderVetProtocol::DecodeStatus::complete && hello.consumed > size)
        std::abort();
    return 0;
}
