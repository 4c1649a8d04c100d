#pragma once

#include "shaders/helper/ProtocolCodec.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// The first message of both helper programs, the vet and the host: ready
// with its GL renderer, or no GL with why. The version covers what follows
// in either program, so that an application never talks to a helper of
// another build.
namespace kel::shaders::HelperGreeting {

constexpr std::uint32_t kVersion = 3;
constexpr std::size_t kMaxText = 65536;

struct Hello {
    bool ready = false;
    std::uint32_t version = kVersion;
    std::string text;
    friend bool operator==(const Hello&, const Hello&) = default;
};

std::vector<std::uint8_t> encodeHello(const Hello& hello);
protocol::Decoded<Hello> decodeHello(std::span<const std::uint8_t> bytes);

}  // namespace kel::shaders::HelperGreeting
