#pragma once

#include "control/model/LayerID.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace kel {
class MainExecutor;
}
namespace kel::control {
class AppState;
}
namespace kel::shaders {
class ShaderMediaSource;
}

namespace kel::tools {

// Prints the compile errors of the layers' shader sources as they change:
// "l1 shader: <message>" for an error (escaped by printable(), one line
// whatever the message holds), "l1 shader: ok" when it clears, and the
// hosts' notices as they come ("l1 shader: The shader is waiting for the
// processor: ...", "l1 shader: The shader is drawing again."). The
// sources report on any thread; printing happens on the main thread. Made
// and stopped on the main thread; stop() before the core shuts down.
class HeadlessShaderErrors {
public:
    HeadlessShaderErrors(control::AppState& state, std::shared_ptr<MainExecutor> mainExecutor,
                         std::function<void(const std::string&)> print);
    ~HeadlessShaderErrors();  // stop()
    HeadlessShaderErrors(const HeadlessShaderErrors&) = delete;
    HeadlessShaderErrors& operator=(const HeadlessShaderErrors&) = delete;

    // Removes the handlers; reports still queued print nothing.
    void stop();

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
    std::map<control::LayerID, std::shared_ptr<shaders::ShaderMediaSource>> m_sources;
};

}  // namespace kel::tools
