#pragma once

namespace kel::streams {

// Why no network sender could be made.
enum class SenderFailure {
    runtimeNotLoaded,      // the runtime's status text says why
    emptyName,
    missingSendFunctions,  // OMT: the runtime lacks its send exports
    runtimeRefused,        // the runtime returned no sender
};

}  // namespace kel::streams
