#pragma once

#include "platform/PixelBuffer.h"
#include "platform/InterruptibleWait.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace kel::streams {

struct NdiBridgeReceiver;

// What an NDI receiver asks of the runtime: the bridge's receiver operations
// in the application, a script in tests. Called from the receiver's creator
// and its capture thread.
class NdiCaptureBackend {
public:
    virtual ~NdiCaptureBackend() = default;
    virtual NdiBridgeReceiver* create(const std::string& sourceName) = 0;
    virtual std::shared_ptr<const PixelBuffer> capture(NdiBridgeReceiver* receiver, std::uint32_t timeoutMs) = 0;
    virtual std::int32_t connections(NdiBridgeReceiver* receiver) = 0;
    virtual std::uint64_t droppedFrames(NdiBridgeReceiver* receiver) = 0;
    virtual void release(NdiBridgeReceiver* receiver) = 0;
    // The capture loop's pause; returns early once `wait` is interrupted.
    virtual void backOff(std::chrono::milliseconds duration, InterruptibleWait& wait) { wait.waitFor(duration); }
};

// The process-wide NDI bridge.
NdiCaptureBackend& processNdiCaptureBackend();

}  // namespace kel::streams
