#pragma once

#include "rendering/model/LayerFrameSources.h"
#include "streams/OmtCaptureBackend.h"
#include "streams/ReceiverCaptureLoop.h"

#include <memory>
#include <string>

namespace kel::streams {

// Receives one OMT source, named by its address, on a capture queue of its
// own ("kel.omt.receiver.<UUID>") and keeps only the newest frame, a BGRA
// copy. Shared and destroyed like NDIReceiver: wherever its last holder lets
// go, after the capture pass in progress.
class OMTReceiver final : public rendering::ReceiverFrameSource {
public:
    static constexpr std::uint32_t kCaptureTimeoutMs = 100;

    static std::shared_ptr<OMTReceiver> create(const std::string& address,
                                               OmtCaptureBackend& backend = processOmtCaptureBackend());
    ~OMTReceiver() override;
    OMTReceiver(const OMTReceiver&) = delete;
    OMTReceiver& operator=(const OMTReceiver&) = delete;

    const std::string& address() const { return m_address; }
    std::shared_ptr<const PixelBuffer> latestPixelBuffer() const { return m_loop->latest(); }
    std::shared_ptr<const PixelBuffer> takeLatestPixelBuffer() noexcept override { return latestPixelBuffer(); }
    const std::string& captureQueueLabel() const { return m_loop->label(); }

private:
    OMTReceiver(std::string address, OmtBridgeReceiver* native, OmtCaptureBackend& backend);

    const std::string m_address;
    OmtBridgeReceiver* const m_native;
    OmtCaptureBackend& m_backend;
    std::unique_ptr<ReceiverCaptureLoop> m_loop;
};

}  // namespace kel::streams
