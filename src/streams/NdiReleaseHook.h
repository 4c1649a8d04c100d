#pragma once

#include <memory>

namespace kel {
class DeferredRelease;
}

namespace kel::streams {

// Sends the NDI bridge's final receiver teardowns to `deferredRelease`'s
// queue ("kel.release"). Such a teardown follows the last frame buffer over
// the receiver, which the render thread or a window's GUI thread may drop,
// and no receiver may be destroyed there. The hook holds `deferredRelease`
// weakly: once it is gone, or shut down, the teardown runs in place.
// Process-wide: the last call wins. Main thread, before anything is received.
void installNdiReleaseHook(const std::shared_ptr<DeferredRelease>& deferredRelease);

}  // namespace kel::streams
