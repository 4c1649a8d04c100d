// The main of both helper programs, PROGRAM --parent PID: they draw shader
// programs for the application so that one that loops forever or crashes
// the driver takes only that process down. kelvarin-shader-vet serves the
// vet service (see ShaderVetService) over ShaderVetProtocol on stdin and
// stdout; kelvarin-shader-host is one shader source's host (see
// ShaderHostService): stdin and stdout are one socket, it speaks
// ShaderHostProtocol there and runs at the nice level given with --nice and
// a short time slice (see ShaderHostPriority). Each
// program says what sets it apart in its HelperProgram. Logs nothing in
// normal operation.

#include "platform/gfx/EglSurfacelessContext.h"
#include "platform/gfx/GlError.h"
#include "shaders/helper/HelperGreeting.h"
#include "shaders/helper/HelperProgram.h"
#include "shaders/helper/WriteAll.h"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <optional>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    using namespace kel;
    const shaders::HelperProgram& program = shaders::kHelperProgram;
    // Other arguments are ignored: tests pass their own.
    long parent = -1;
    long nice = 19;
    std::optional<int> groupNice;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--own-group") == 0 && i + 1 < argc)
            groupNice = static_cast<int>(std::clamp(std::strtol(argv[i + 1], nullptr, 10), 0L, 19L));
        if (std::strcmp(argv[i], "--parent") == 0 && i + 1 < argc)
            parent = std::strtol(argv[i + 1], nullptr, 10);
        if (std::strcmp(argv[i], "--nice") == 0 && i + 1 < argc)
            nice = std::clamp(std::strtol(argv[i + 1], nullptr, 10), 0L, 20L);
    }
    if (parent <= 0) {
        const std::string usage = std::string("usage: ") + program.name + " --parent PID [--nice N] [--own-group NICE]\n";
        [[maybe_unused]] const auto ignored = ::write(STDERR_FILENO, usage.data(), usage.size());
        return 2;
    }
    // Die with the application; if it died before this call, leave now.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != static_cast<pid_t>(parent))
        return 0;
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    // Ctrl+C in a terminal reaches the whole process group: the application
    // ends its helpers itself (and they die with it), so a helper killed by
    // it first would only be reported as a crash.
    std::signal(SIGINT, SIG_IGN);

    // Before the context: the renderer's threads inherit the priority and
    // class of the thread that makes them.
    if (program.enterScheduling)
        program.enterScheduling(static_cast<int>(nice), groupNice);

    std::unique_ptr<gfx::EglSurfacelessContext> context;
    try {
        context = gfx::EglSurfacelessContext::create();
    } catch (const gfx::GlError& error) {
        shaders::writeAll(STDOUT_FILENO, shaders::HelperGreeting::encodeHello(
                                             {false, shaders::HelperGreeting::kVersion, error.what()}));
        return 3;
    }
    shaders::writeAll(STDOUT_FILENO, shaders::HelperGreeting::encodeHello(
                                         {true, shaders::HelperGreeting::kVersion, context->rendererName()}));
    return program.serve(*context);
}
