#pragma once

#include "platform/PixelBuffer.h"
#include "platform/InterruptibleWait.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace kel::streams {

struct OmtBridgeReceiver;

// What an OMT receiver asks of the runtime: the bridge's receiver operations
// in the application, a script in tests.
class OmtCaptureBackend {
public:
    virtual ~OmtCaptureBackend() = default;
    virtual OmtBridgeReceiver* create(const std::string& address) = 0;
    virtual std::shared_ptr<const PixelBuffer> capture(OmtBridgeReceiver* receiver, std::uint32_t timeoutMs) = 0;
    virtual void destroy(OmtBridgeReceiver* receiver) = 0;
    virtual void backOff(std::chrono::milliseconds duration, InterruptibleWait& wait) { wait.waitFor(duration); }
};

// The process-wide OMT bridge.
OmtCaptureBackend& processOmtCaptureBackend();

}  // namespace kel::streams
