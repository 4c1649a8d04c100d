#include "support/core/LoopbackCore.h"

#include "platform/MemoryUserDefaults.h"
#include "platform/sacn/SocketHub.h"
#include "support/shaders/RealVetService.h"

#include <cstdint>
#include <stdexcept>

namespace kel::test {

app::ServerCore::Options loopbackCoreOptions(AppPaths paths, std::unique_ptr<UserDefaults> defaults,
                                             std::shared_ptr<MainExecutor> mainExecutor,
                                             std::shared_ptr<MainTimer> mainTimer)
{
    sacn::SocketHub::Config config;
    config.bindAddress = "127.0.0.1";
    // Port 0 lets the system choose a free port, so tests running side by side do not clash. With
    // followInterfaces off, the hub stays on this one address.
    config.port = 0;
    config.followInterfaces = false;
    auto hub = sacn::SocketHub::create(config);
    // A failed open throws instead of returning options whose hub cannot receive.
    if (const auto error = hub->open())
        throw std::runtime_error("cannot listen on 127.0.0.1: " + error.message());

    app::ServerCore::Options options;
    options.paths = std::move(paths);
    // A null defaults pointer is replaced by a fresh, empty MemoryUserDefaults.
    options.defaults = defaults ? std::move(defaults) : std::make_unique<MemoryUserDefaults>();
    options.mainExecutor = std::move(mainExecutor);
    options.mainTimer = std::move(mainTimer);
    options.sacnHub = std::move(hub);
    options.adapterDependencies.listInterfaces = [] { return std::set<netmon::InterfaceEntry>{}; };
    options.adapterDependencies.makePathMonitor = [] { return std::make_unique<SilentPathMonitor>(); };
    options.startRenderTimer = false;
    options.shaderVetOptions = realVetOptions();
    // The vet helper path is read from the vet options set just above, so both settings name the
    // same helper.
    options.shaderVetHelper = options.shaderVetOptions.helperPath;
    options.shaderHostHelper = realHostOptions().helperPath;
    options.shaderHostPriority = realHostOptions().priority;
    return options;
}

app::ServerCore::Options canvasCoreOptions(const std::filesystem::path& folder, int canvasWidth, int canvasHeight,
                                           std::shared_ptr<MainExecutor> mainExecutor,
                                           std::shared_ptr<MainTimer> mainTimer)
{
    auto defaults = std::make_unique<MemoryUserDefaults>();
    defaults->set("canvasWidth", std::int64_t{canvasWidth});
    defaults->set("canvasHeight", std::int64_t{canvasHeight});
    // AppPaths is built from these three variables only, each pointing into a subfolder of
    // `folder`, rather than from the process environment.
    const auto paths = AppPaths::fromVariables({{"HOME", (folder / "home").string()},
                                                {"XDG_CONFIG_HOME", (folder / "config").string()},
                                                {"XDG_DATA_HOME", (folder / "data").string()}});
    return loopbackCoreOptions(paths, std::move(defaults), std::move(mainExecutor), std::move(mainTimer));
}

}  // namespace kel::test
