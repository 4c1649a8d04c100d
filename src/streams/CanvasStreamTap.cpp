/*
 * Implements the tap's one-frame handoff between the render queue and the send queue. submitFrame
 * stores the newest frame under m_lock and posts one drain task. drainPendingFrames takes frames
 * one at a time, sends them with the lock released, and clears m_isDraining only when it finds the
 * slot empty. Making and dropping senders also run as tasks on the send queue, so only that queue
 * touches the senders; each change recomputes the count that isAcceptingFrames reports. shutdown
 * drops the senders, joins the queue and empties the slot.
 */
#include "streams/CanvasStreamTap.h"

#include "platform/Log.h"
#include "platform/PixelBuffer.h"
#include "streams/NDISender.h"
#include "streams/OMTSender.h"
#include "streams/bridge/NdiBridge.h"
#include "streams/bridge/OmtBridge.h"

namespace kel::streams {

namespace {

std::shared_ptr<spdlog::logger> tapLog()
{
    static auto logger = kel::logger("CanvasStreamTap");
    return logger;
}

// Only runtimeNotLoaded gets its own text, the bridge's load status; every other failure gets the
// generic creation message.
std::string ndiFailureText(SenderFailure failure)
{
    if (failure == SenderFailure::runtimeNotLoaded)
        return ndi_bridge_status();
    return "The NDI runtime could not create a sender.";
}

std::string omtFailureText(SenderFailure failure)
{
    switch (failure) {
    case SenderFailure::runtimeNotLoaded:
        return omt_bridge_status();
    case SenderFailure::missingSendFunctions:
        return "The OMT runtime is missing its send functions.";
    default:
        return "The OMT runtime could not create a sender.";
    }
}

}  // namespace

std::shared_ptr<CanvasStreamTap> CanvasStreamTap::create()
{
    return std::shared_ptr<CanvasStreamTap>(new CanvasStreamTap());
}

CanvasStreamTap::CanvasStreamTap()
    : m_sendQueue("kel.stream.send")
{
}

CanvasStreamTap::~CanvasStreamTap() = default;

bool CanvasStreamTap::isAcceptingFrames() const
{
    std::lock_guard lock(m_lock);
    return m_activeSenderCount > 0;
}

void CanvasStreamTap::submitFrame(std::shared_ptr<const PixelBuffer> frame, std::int32_t rateNumerator,
                                  std::int32_t rateDenominator)
{
    // Receives the frame pushed out of the slot, so its buffer is released only after the lock is
    // dropped.
    std::optional<Frame> replaced;
    {
        std::lock_guard lock(m_lock);
        ++m_statistics.framesSubmitted;
        if (m_pendingFrame)
            ++m_statistics.framesReplacedUnsent;
        // For example, three submissions during one send leave only the third in the slot and
        // count two as replaced unsent.
        replaced = std::exchange(m_pendingFrame, Frame{std::move(frame), rateNumerator, rateDenominator});
        // A drain that is already scheduled or running loops until the slot is empty, so it picks
        // up this frame without a second post.
        if (m_isDraining)
            return;
        m_isDraining = true;
    }
    replaced.reset();  // back to its pool outside the lock
    // The task holds the tap weakly, so a tap released before the task runs is never drained.
    const bool posted = m_sendQueue.post([weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->drainPendingFrames();
    });
    // post fails once the queue is shut down. The flag is reset so a later submit can post again,
    // and the frame just stored is taken back out of the slot and released after the lock.
    if (!posted) {
        // Shut down: nothing will drain, so keep nothing.
        std::lock_guard lock(m_lock);
        m_isDraining = false;
        replaced = std::exchange(m_pendingFrame, std::nullopt);
    }
}

void CanvasStreamTap::drainPendingFrames()
{
    std::unique_lock lock(m_lock);
    ++m_statistics.drains;
    for (;;) {
        if (!m_pendingFrame) {
            m_isDraining = false;
            return;
        }
        // The frame leaves the slot before the lock is dropped. Frames submitted during the send
        // refill the slot for the next pass instead of being lost.
        Frame frame = std::move(*m_pendingFrame);
        m_pendingFrame.reset();
        lock.unlock();
        bool sentToNdi = false;
        bool sentToOmt = false;
        // The senders are read without the lock because they are only changed by tasks on this
        // same queue.
        if (m_ndiSender) {
            m_ndiSender->send(*frame.pixelBuffer, frame.frameRateN, frame.frameRateD);
            sentToNdi = true;
        }
        if (m_omtSender) {
            m_omtSender->send(*frame.pixelBuffer, frame.frameRateN, frame.frameRateD);
            sentToOmt = true;
        }
        // The buffer is released before the lock is taken again, so its return to the pool happens
        // outside the locked section.
        frame.pixelBuffer.reset();
        lock.lock();
        m_statistics.framesSentToNdi += sentToNdi;
        m_statistics.framesSentToOmt += sentToOmt;
    }
}

void CanvasStreamTap::updateActiveSenderCount()
{
    // Runs on the send queue, where the senders may be read without the lock; only the count is
    // published under it.
    const std::int64_t count = (m_ndiSender ? 1 : 0) + (m_omtSender ? 1 : 0);
    std::optional<Frame> dropped;
    {
        std::lock_guard lock(m_lock);
        m_activeSenderCount = count;
        // With no sender left, nothing would send a waiting frame, so it is dropped; it is
        // released when `dropped` goes out of scope after the lock.
        if (count == 0)
            dropped = std::exchange(m_pendingFrame, std::nullopt);
    }
}

void CanvasStreamTap::setNDIEnabled(bool enabled, Completion completion)
{
    // The change queues behind any drain already posted, so a send in progress finishes before the
    // sender is made or dropped.
    m_sendQueue.post([weak = weak_from_this(), enabled, completion = std::move(completion)] {
        if (auto self = weak.lock())
            self->applyNDIEnabled(enabled, completion);
    });
}

void CanvasStreamTap::setOMTEnabled(bool enabled, Completion completion)
{
    m_sendQueue.post([weak = weak_from_this(), enabled, completion = std::move(completion)] {
        if (auto self = weak.lock())
            self->applyOMTEnabled(enabled, completion);
    });
}

void CanvasStreamTap::applyNDIEnabled(bool enabled, const Completion& completion)
{
    // Disabling always reports success, even when no sender existed.
    if (!enabled) {
        m_ndiSender.reset();
        if (completion)
            completion(std::nullopt);
        updateActiveSenderCount();
        return;
    }
    // Already on: returns without calling the completion or recounting.
    if (m_ndiSender)
        return;
    SenderFailure failure = SenderFailure::runtimeRefused;
    m_ndiSender = NDISender::create(kSenderName, &failure);
    if (m_ndiSender) {
        if (completion)
            completion(std::nullopt);
    } else {
        const std::string text = ndiFailureText(failure);
        tapLog()->error("NDI output unavailable: {}", text);
        if (completion)
            completion(text);
    }
    updateActiveSenderCount();
}

// The same steps as applyNDIEnabled, for the OMT sender and its failure texts.
void CanvasStreamTap::applyOMTEnabled(bool enabled, const Completion& completion)
{
    if (!enabled) {
        m_omtSender.reset();
        if (completion)
            completion(std::nullopt);
        updateActiveSenderCount();
        return;
    }
    if (m_omtSender)
        return;
    SenderFailure failure = SenderFailure::runtimeRefused;
    m_omtSender = OMTSender::create(kSenderName, &failure);
    if (m_omtSender) {
        if (completion)
            completion(std::nullopt);
    } else {
        const std::string text = omtFailureText(failure);
        tapLog()->error("OMT output unavailable: {}", text);
        if (completion)
            completion(text);
    }
    updateActiveSenderCount();
}

CanvasStreamTap::Statistics CanvasStreamTap::statistics() const
{
    std::lock_guard lock(m_lock);
    return m_statistics;
}

void CanvasStreamTap::flush()
{
    // The queue is serial, so waiting for an empty task means every task posted before it has run.
    m_sendQueue.sync([] {});
}

void CanvasStreamTap::shutdown()
{
    // The caller holds the tap and the queue is joined below, so `this`
    // outlives the task.
    m_sendQueue.post([this] {
        m_ndiSender.reset();
        m_omtSender.reset();
        updateActiveSenderCount();
    });
    m_sendQueue.shutdown();
    // Empties any frame the last drain left or that arrived after the queue stopped; the frame is
    // released after the lock.
    std::optional<Frame> dropped;
    {
        std::lock_guard lock(m_lock);
        dropped = std::exchange(m_pendingFrame, std::nullopt);
        m_activeSenderCount = 0;
    }
}

}  // namespace kel::streams
