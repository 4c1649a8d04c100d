// kelvarin-shader-vet --parent PID: draws shader programs for the
// application's vet service (see ShaderVetService) so that one that loops
// forever or crashes the driver takes only this process down. Speaks
// ShaderVetProtocol on stdin and stdout and logs nothing in normal operation.

#include "platform/gfx/EglSurfacelessContext.h"
#include "platform/gfx/GlError.h"
#include "shaders/vet/ShaderVetProtocol.h"
#include "shaders/vet/helper/VetHelperLoop.h"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void writeAll(const std::vector<std::uint8_t>& bytes)
{
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t sent = ::write(STDOUT_FILENO, bytes.data() + written, bytes.size() - written);
        if (sent <= 0)
            return;
        written += static_cast<std::size_t>(sent);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    long parent = -1;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--parent") == 0)
            parent = std::strtol(argv[i + 1], nullptr, 10);
    if (parent <= 0) {
        static const char usage[] = "usage: kelvarin-shader-vet --parent PID\n";
        [[maybe_unused]] const auto ignored = ::write(STDERR_FILENO, usage, sizeof usage - 1);
        return 2;
    }
    // Die with the application; if it died before this call, leave now.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != static_cast<pid_t>(parent))
        return 0;
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);

    using namespace kel;
    std::unique_ptr<gfx::EglSurfacelessContext> context;
    try {
        context = gfx::EglSurfacelessContext::create();
    } catch (const gfx::GlError& error) {
        writeAll(shaders::ShaderVetProtocol::encodeHello({false, shaders::ShaderVetProtocol::kVersion, error.what()}));
        return 3;
    }
    writeAll(shaders::ShaderVetProtocol::encodeHello(
        {true, shaders::ShaderVetProtocol::kVersion, context->rendererName()}));
    shaders::VetHelperLoop loop(*context);
    return loop.run(STDIN_FILENO, STDOUT_FILENO);
}
