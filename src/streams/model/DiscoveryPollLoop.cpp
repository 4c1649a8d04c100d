/*
 * Runs pass, then wait and pass in turn on a serial queue. The loop state is shared with the
 * queued task, and stop() interrupts that state and shuts the queue down.
 */
#include "streams/model/DiscoveryPollLoop.h"

#include "platform/SerialQueue.h"

namespace kel::streams {

struct DiscoveryPollLoop::Loop {
    Pass pass;
    Wait wait;
    InterruptibleWait stopping;

    void run()
    {
        pass();
        while (!stopping.interrupted()) {
            wait(stopping);
            if (stopping.interrupted())
                return;
            pass();
        }
    }
};

DiscoveryPollLoop::DiscoveryPollLoop(std::string queueLabel, Pass pass, Wait wait)
    : m_loop(std::make_shared<Loop>())
    , m_worker(std::make_unique<SerialQueue>(std::move(queueLabel)))
{
    m_loop->pass = std::move(pass);
    m_loop->wait = std::move(wait);
    m_worker->post([loop = m_loop] { loop->run(); });
}

DiscoveryPollLoop::~DiscoveryPollLoop()
{
    stop();
}

void DiscoveryPollLoop::stop()
{
    // Interrupting first makes a wait on `stopping` return at once, so shutting down does not sit
    // through a pause.
    m_loop->stopping.interrupt();
    m_worker->shutdown();
}

}  // namespace kel::streams
