#pragma once

#include "app/core/ServerCore.h"
#include "platform/netmon/InterfaceMonitoring.h"

#include <filesystem>
#include <memory>

namespace kel::test {

// A path monitor that never reports a change.
class SilentPathMonitor final : public netmon::InterfaceMonitoring {
public:
    void start(std::shared_ptr<SerialQueue>, std::function<void()>) override {}
    void cancel() override {}
};

// Options for a core that listens only on 127.0.0.1, on a free port, with an
// opened hub that follows no interfaces, an adapter that sees no interface
// and never hears of a change, the render timer off (the caller ticks) and
// the shader vet helper as built.
// Null defaults give a memory store.
app::ServerCore::Options loopbackCoreOptions(AppPaths paths, std::unique_ptr<UserDefaults> defaults,
                                             std::shared_ptr<MainExecutor> mainExecutor,
                                             std::shared_ptr<MainTimer> mainTimer);

// Options for a loopback core over fresh folders below `folder` (its home,
// configuration and data folders), with a canvas of canvasWidth ×
// canvasHeight in its preferences; the render timer is off as above.
app::ServerCore::Options canvasCoreOptions(const std::filesystem::path& folder, int canvasWidth, int canvasHeight,
                                           std::shared_ptr<MainExecutor> mainExecutor,
                                           std::shared_ptr<MainTimer> mainTimer);

}  // namespace kel::test
