// kelvarin-shader-vet --parent PID [--host]: draws shader programs for the
// application so that one that loops forever or crashes the driver takes
// only this process down. Without --host it serves the vet service (see
// ShaderVetService) over ShaderVetProtocol on stdin and stdout. With --host
// it is one shader source's host (see ShaderHostService): stdin and stdout
// are one socket, it speaks ShaderHostProtocol there and runs in the idle
// scheduling class, so a dear shader slows itself and not the output. Logs
// nothing in normal operation.

#include "platform/gfx/EglSurfacelessContext.h"
#include "platform/gfx/GlError.h"
#include "shaders/host/helper/ShaderHostLoop.h"
#include "shaders/vet/ShaderVetProtocol.h"
#include "shaders/vet/helper/VetHelperLoop.h"
#include "shaders/helper/WriteAll.h"

#include <sys/prctl.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    long parent = -1;
    bool host = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--parent") == 0 && i + 1 < argc)
            parent = std::strtol(argv[i + 1], nullptr, 10);
        if (std::strcmp(argv[i], "--host") == 0)
            host = true;
    }
    if (parent <= 0) {
        static const char usage[] = "usage: kelvarin-shader-vet --parent PID [--host]\n";
        [[maybe_unused]] const auto ignored = ::write(STDERR_FILENO, usage, sizeof usage - 1);
        return 2;
    }
    // Die with the application; if it died before this call, leave now.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != static_cast<pid_t>(parent))
        return 0;
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);

    // Before the context: the renderer's threads inherit the priority and
    // class of the thread that makes them.
    if (host) {
        // The idle class runs only where nothing else wants the core:
        // measured with three busy hosts beside a moving canvas, it kept the
        // canvas at 29.8 fps where nice 19 alone gave 21–23. Nice 19 stays
        // where the class cannot be had.
        ::setpriority(PRIO_PROCESS, 0, 19);
        sched_param none{};
        ::sched_setscheduler(0, SCHED_IDLE, &none);
    }

    using namespace kel;
    std::unique_ptr<gfx::EglSurfacelessContext> context;
    try {
        context = gfx::EglSurfacelessContext::create();
    } catch (const gfx::GlError& error) {
        shaders::writeAll(STDOUT_FILENO, shaders::ShaderVetProtocol::encodeHello({false, shaders::ShaderVetProtocol::kVersion, error.what()}));
        return 3;
    }
    shaders::writeAll(STDOUT_FILENO, shaders::ShaderVetProtocol::encodeHello(
        {true, shaders::ShaderVetProtocol::kVersion, context->rendererName()}));
    if (host) {
        shaders::ShaderHostLoop loop(*context);
        return loop.run(STDIN_FILENO);
    }
    shaders::VetHelperLoop loop(*context);
    return loop.run(STDIN_FILENO, STDOUT_FILENO);
}
