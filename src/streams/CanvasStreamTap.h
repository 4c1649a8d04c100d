#pragma once

#include "platform/SerialQueue.h"
#include "rendering/RenderFrameTap.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kel::streams {

class NDISender;
class OMTSender;

// Carries the rendered canvas from the render engine to the NDI and OMT
// senders. The engine submits a BGRA frame per tick on its render queue; the
// tap keeps only the newest unsent frame in a one-frame slot and sends on its
// own queue ("kel.stream.send"), NDI first, then OMT, so the render queue
// never waits for the network and frames in between are dropped when sending
// falls behind. Pixels are never copied: the engine's pooled buffer goes to
// the runtimes as it is and back to its pool when the frame is released.
//
// Owned only by the stream output controller, which shuts it down before
// letting it go (so nothing of it dies on its own queue); the engine holds it
// weakly. Tasks on the send queue hold it weakly too.
class CanvasStreamTap final : public rendering::RenderFrameTap,
                              public std::enable_shared_from_this<CanvasStreamTap> {
public:
    struct Frame {
        std::shared_ptr<const PixelBuffer> pixelBuffer;
        std::int32_t frameRateN = 0;
        std::int32_t frameRateD = 0;
    };

    struct Statistics {
        std::uint64_t framesSubmitted = 0;
        std::uint64_t framesReplacedUnsent = 0;  // dropped in the slot
        std::uint64_t framesSentToNdi = 0;
        std::uint64_t framesSentToOmt = 0;
        std::uint64_t drains = 0;
    };

    // Called on the send queue: no text when the requested state holds, else
    // why no sender could be made.
    using Completion = std::function<void(std::optional<std::string>)>;

    // Both senders are announced under this name.
    static constexpr const char* kSenderName = "Kelvarin Server";

    static std::shared_ptr<CanvasStreamTap> create();
    ~CanvasStreamTap() override;
    CanvasStreamTap(const CanvasStreamTap&) = delete;
    CanvasStreamTap& operator=(const CanvasStreamTap&) = delete;

    // Any thread (the render queue): true while a sender exists.
    bool isAcceptingFrames() const override;
    // Any thread: replaces a waiting frame and schedules a drain unless one
    // is scheduled or running. Never blocks on the network.
    void submitFrame(std::shared_ptr<const PixelBuffer> frame, std::int32_t rateNumerator,
                     std::int32_t rateDenominator) override;

    // Return at once; the sender is made or dropped on the send queue. The
    // completion is not called when the output was already on with a sender.
    void setNDIEnabled(bool enabled, Completion completion);
    void setOMTEnabled(bool enabled, Completion completion);

    Statistics statistics() const;
    // Waits until everything posted to the send queue so far has run. Not on
    // the send queue.
    void flush();
    // Drops both senders on the send queue (withdrawing them), drops the
    // waiting frame and joins the queue. Idempotent; main thread.
    void shutdown();

private:
    CanvasStreamTap();
    void drainPendingFrames();
    void updateActiveSenderCount();
    void applyNDIEnabled(bool enabled, const Completion& completion);
    void applyOMTEnabled(bool enabled, const Completion& completion);

    // Guards pendingFrame, isDraining, activeSenderCount and the statistics;
    // held only to read or write them, never while sending or making a sender.
    mutable std::mutex m_lock;
    std::optional<Frame> m_pendingFrame;
    bool m_isDraining = false;
    std::int64_t m_activeSenderCount = 0;
    Statistics m_statistics;
    // Confined to the send queue.
    std::unique_ptr<NDISender> m_ndiSender;
    std::unique_ptr<OMTSender> m_omtSender;
    // Last, so it is joined before the senders above go.
    SerialQueue m_sendQueue;
};

}  // namespace kel::streams
