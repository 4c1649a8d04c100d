#include "HeadlessShaderErrors.h"

#include "control/AppState.h"
#include "platform/Log.h"
#include "platform/MainExecutor.h"
#include "shaders/source/ShaderMediaSource.h"

#include <utility>

namespace kel::tools {

struct HeadlessShaderErrors::Shared {
    std::function<void(const std::string&)> print;
    bool stopped = false;                                            // main thread
    std::map<control::LayerID, std::optional<std::string>> shown;  // main thread
};

namespace {

// The text comes from the shader's compiler and host: escaped as the log
// escapes it, so it stays on its line and cannot steer the terminal.
std::string shaderLine(control::LayerID layer, const std::string& text)
{
    return std::string(control::caseName(layer)) + " shader: " + printable(text);
}

}  // namespace

HeadlessShaderErrors::HeadlessShaderErrors(control::AppState& state, std::shared_ptr<MainExecutor> mainExecutor,
                                           std::function<void(const std::string&)> print)
    : m_shared(std::make_shared<Shared>())
{
    m_shared->print = std::move(print);
    for (const auto& [layer, loadable] : state.layerShaderSources()) {
        auto source = std::dynamic_pointer_cast<shaders::ShaderMediaSource>(loadable);
        if (!source)
            continue;
        m_sources[layer] = source;
        std::weak_ptr<Shared> weak = m_shared;
        source->setCompileErrorHandler([weak, executor = mainExecutor, layer](const std::optional<std::string>& error) {
            executor->post([weak, layer, error] {
                const auto shared = weak.lock();
                if (!shared || shared->stopped)
                    return;
                auto& shown = shared->shown[layer];
                // Reloads publish the same state again; only changes are news.
                if (error == shown)
                    return;
                shown = error;
                shared->print(shaderLine(layer, error ? *error : "ok"));
            });
        });
        // A notice (the layer is starved, or draws again) is news each time
        // it is given; one cleared says nothing.
        source->setNoticeHandler([weak, executor = mainExecutor, layer](const std::optional<std::string>& notice) {
            if (!notice)
                return;
            executor->post([weak, layer, notice] {
                const auto shared = weak.lock();
                if (!shared || shared->stopped)
                    return;
                shared->print(shaderLine(layer, *notice));
            });
        });
    }
}

HeadlessShaderErrors::~HeadlessShaderErrors()
{
    stop();
}

void HeadlessShaderErrors::stop()
{
    m_shared->stopped = true;
    for (const auto& [layer, source] : m_sources) {
        source->setCompileErrorHandler(nullptr);
        source->setNoticeHandler(nullptr);
    }
    m_sources.clear();
}

}  // namespace kel::tools
