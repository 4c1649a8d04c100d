#pragma once

#include "platform/PixelBuffer.h"
#include "platform/SerialQueue.h"
#include "platform/InterruptibleWait.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace kel::streams {

// The capture loop of a network receiver, on a serial queue of its own: each
// pass captures (the runtime waits up to its timeout), keeps the newest
// frame, runs the after-pass step (statistics), and backs off for 10 ms when
// a pass took under 5 ms and brought no frame, so a runtime that returns at
// once cannot spin a core. The loop holds only this object's inner state,
// never the receiver that owns it, so a receiver is destroyed wherever its
// last holder lets go and never on its capture thread.
//
// Owned by one receiver. stop() (or the destructor) ends the loop after the
// pass in progress and joins the queue; call it from any thread but the
// capture queue.
class ReceiverCaptureLoop {
public:
    using Capture = std::function<std::shared_ptr<const PixelBuffer>()>;
    using AfterPass = std::function<void()>;
    // Pauses the loop; must return early once `wait` is interrupted.
    using BackOff = std::function<void(std::chrono::milliseconds, InterruptibleWait& wait)>;

    static constexpr std::chrono::milliseconds kQuickPass{5};
    static constexpr std::chrono::milliseconds kBackOff{10};

    ReceiverCaptureLoop(std::string label, Capture capture, AfterPass afterPass, BackOff backOff);
    ~ReceiverCaptureLoop();
    ReceiverCaptureLoop(const ReceiverCaptureLoop&) = delete;
    ReceiverCaptureLoop& operator=(const ReceiverCaptureLoop&) = delete;

    void start();
    void stop();

    // The newest frame, or null; copied under the lock. Any thread.
    std::shared_ptr<const PixelBuffer> latest() const;
    // The queue's full label (its thread name keeps only the first 15 bytes).
    const std::string& label() const { return m_queue.label(); }

private:
    struct State;
    std::shared_ptr<State> m_state;
    SerialQueue m_queue;
};

}  // namespace kel::streams
