#pragma once

#include "rendering/model/LayerFrameSources.h"
#include "streams/NdiCaptureBackend.h"
#include "streams/ReceiverCaptureLoop.h"

#include <memory>
#include <string>

namespace kel::streams {

// Receives one NDI source, named by its NDI name, on a capture queue of its
// own ("kel.ndi.receiver.<UUID>") and keeps only the newest frame, which the
// compositor, the previews and the windows read. Logs changes of the
// connection count and increases of the dropped-frame total.
//
// Shared by everyone who shows the source (the receiver pool hands it out);
// destroyed wherever its last holder lets go, which stops the loop after its
// current pass (at most about 100 ms) and releases the native receiver. Frames
// still held by readers keep the runtime's memory until they are released.
class NDIReceiver final : public rendering::ReceiverFrameSource {
public:
    static constexpr std::uint32_t kCaptureTimeoutMs = 100;

    // Null when the native receiver cannot be made.
    static std::shared_ptr<NDIReceiver> create(const std::string& sourceName,
                                               NdiCaptureBackend& backend = processNdiCaptureBackend());
    ~NDIReceiver() override;
    NDIReceiver(const NDIReceiver&) = delete;
    NDIReceiver& operator=(const NDIReceiver&) = delete;

    const std::string& sourceName() const { return m_sourceName; }
    // Any thread: the newest frame, or null.
    std::shared_ptr<const PixelBuffer> latestPixelBuffer() const { return m_loop->latest(); }
    std::shared_ptr<const PixelBuffer> takeLatestPixelBuffer() noexcept override { return latestPixelBuffer(); }
    const std::string& captureQueueLabel() const { return m_loop->label(); }

private:
    NDIReceiver(std::string sourceName, NdiBridgeReceiver* native, NdiCaptureBackend& backend);

    const std::string m_sourceName;
    NdiBridgeReceiver* const m_native;
    NdiCaptureBackend& m_backend;
    std::unique_ptr<ReceiverCaptureLoop> m_loop;
};

}  // namespace kel::streams
