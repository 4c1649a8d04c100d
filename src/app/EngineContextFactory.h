#pragma once

#include "rendering/RenderEngine.h"

#include <memory>

class QOffscreenSurface;

namespace kel::app {

// The surface the engine's Qt context is current on between frames. Made on
// the GUI thread before the engine, destroyed there after it.
std::unique_ptr<QOffscreenSurface> makeEngineOffscreenSurface();

// The application's engine context, made on the render thread:
// - the EGL surfaceless context when it runs on a software renderer (windows
//   then show copies of the canvas, and no GLX context exists);
// - otherwise Qt's context on `offscreen`, so windows can draw and swap on
//   the GPU;
// - the EGL context with one warning when Qt gives none;
// - neither: throws, and the engine logs that it has no context.
// `offscreen` must outlive the engine.
rendering::RenderEngine::ContextFactory makeEngineContextFactory(QOffscreenSurface& offscreen);

}  // namespace kel::app
