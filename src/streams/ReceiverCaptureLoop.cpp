/*
 * Runs one receiver's capture loop on its serial queue over a shared State that both the queued
 * task and the loop object hold. run() repeats capture, keep-newest and after-pass until stop()
 * clears running; latest() reads the stored frame under the same lock.
 */
#include "streams/ReceiverCaptureLoop.h"

#include <mutex>

namespace kel::streams {

struct ReceiverCaptureLoop::State {
    Capture capture;
    AfterPass afterPass;
    BackOff backOff;
    mutable std::mutex stateLock;  // guards running and latest
    bool running = true;
    std::shared_ptr<const PixelBuffer> latest;
    InterruptibleWait wait;

    bool isRunning() const
    {
        std::lock_guard lock(stateLock);
        return running;
    }

    void run()
    {
        while (isRunning()) {
            const auto started = std::chrono::steady_clock::now();
            auto frame = capture();
            // Only the capture is timed. For example, a null frame after 2 ms backs off for 10 ms,
            // while a null after a 100 ms runtime timeout loops straight on.
            const bool quick = std::chrono::steady_clock::now() - started < kQuickPass;
            if (frame) {
                std::shared_ptr<const PixelBuffer> previous;
                {
                    std::lock_guard lock(stateLock);
                    previous = std::exchange(latest, std::move(frame));
                }
                // `previous` is released here, outside the lock.
                if (afterPass)
                    afterPass();
                continue;
            }
            if (afterPass)
                afterPass();
            // running is checked again, so a stop that lands during the capture does not sit
            // through a back-off.
            if (quick && isRunning())
                backOff(kBackOff, wait);
        }
    }
};

ReceiverCaptureLoop::ReceiverCaptureLoop(std::string label, Capture capture, AfterPass afterPass, BackOff backOff)
    : m_state(std::make_shared<State>())
    , m_queue(std::move(label))
{
    m_state->capture = std::move(capture);
    m_state->afterPass = std::move(afterPass);
    // With no back-off given, the default sleeps on the interruptible wait, so stop() can cut it
    // short.
    m_state->backOff = backOff ? std::move(backOff)
                               : [](std::chrono::milliseconds duration, InterruptibleWait& wait) {
                                     wait.waitFor(duration);
                                 };
}

ReceiverCaptureLoop::~ReceiverCaptureLoop()
{
    stop();
}

void ReceiverCaptureLoop::start()
{
    // The task captures the shared State, not this object.
    m_queue.post([state = m_state] { state->run(); });
}

void ReceiverCaptureLoop::stop()
{
    {
        std::lock_guard lock(m_state->stateLock);
        m_state->running = false;
    }
    // Interrupted after running is cleared, so a back-off in progress ends early; shutdown then
    // joins the queue.
    m_state->wait.interrupt();
    m_queue.shutdown();
}

std::shared_ptr<const PixelBuffer> ReceiverCaptureLoop::latest() const
{
    std::lock_guard lock(m_state->stateLock);
    return m_state->latest;
}

}  // namespace kel::streams
