// A stand-in for kelvarin-shader-vet that misbehaves on purpose, chosen by
// its last argument: "no-gl" (says it has no renderer and exits 3),
// "never-ready" (says nothing and waits), "garbage" (ready, then answers
// every request with bytes that do not decode), "wrong-id" (ready, then
// answers with another request's id), "stall-building" (ready, then never
// answers a request), "stall-drawing" (ready, then says a request's program
// is built and never answers), "pass" (ready, answers drawn).

#include "shaders/helper/WriteAll.h"
#include "shaders/vet/ShaderVetProtocol.h"

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

using namespace kel::shaders;

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[argc - 1] : "";
    if (mode == "no-gl") {
        writeAll(STDOUT_FILENO,
                 ShaderVetProtocol::encodeHello({false, ShaderVetProtocol::kVersion, "fake: no EGL here"}));
        return 3;
    }
    if (mode == "never-ready") {
        for (;;)
            ::pause();
    }
    writeAll(STDOUT_FILENO, ShaderVetProtocol::encodeHello({true, ShaderVetProtocol::kVersion, "fake renderer"}));
    std::vector<std::uint8_t> buffer;
    std::uint8_t chunk[65536];
    for (;;) {
        const auto decoded = ShaderVetProtocol::decodeRequest(buffer);
        if (decoded.status == ShaderVetProtocol::DecodeStatus::malformed)
            return 2;
        if (decoded.status == ShaderVetProtocol::DecodeStatus::complete) {
            buffer.erase(buffer.begin(), buffer.begin() + static_cast<long>(decoded.consumed));
            if (mode == "stall-drawing")
                writeAll(STDOUT_FILENO, ShaderVetProtocol::encodeBuilt({decoded.value.id}));
            if (mode == "stall-building" || mode == "stall-drawing") {
                for (;;)
                    ::pause();
            }
            if (mode == "garbage") {
                writeAll(STDOUT_FILENO, {'n', 'o', 'p', 'e', 0, 1, 2, 3});
                continue;
            }
            writeAll(STDOUT_FILENO, ShaderVetProtocol::encodeBuilt({decoded.value.id}));
            HelperRenderReply reply;
            reply.id = mode == "wrong-id" ? decoded.value.id + 1000 : decoded.value.id;
            if (decoded.value.readBack) {
                reply.width = decoded.value.width;
                reply.height = decoded.value.height;
                reply.pixels.emplace(std::size_t{reply.width} * reply.height * 4, std::uint8_t{255});
            }
            writeAll(STDOUT_FILENO, ShaderVetProtocol::encodeReply(reply));
            continue;
        }
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got <= 0)
            return 0;
        buffer.insert(buffer.end(), chunk, chunk + got);
    }
}
