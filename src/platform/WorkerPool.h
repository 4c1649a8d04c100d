#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kel {

// A bounded pool of threads for background work of low priority (thumbnails,
// probes). Tasks start in FIFO order, at most one per thread at a time. Each
// worker lowers its own scheduling priority to nice 10 and is named after the
// first 15 bytes of the label. post() may be called from any thread; an
// exception escaping a task is logged and the worker goes on.
class WorkerPool {
public:
    explicit WorkerPool(std::string label, int threads = defaultThreadCount());
    // Calls shutdown(). On one of its own workers it cannot join: it logs an
    // error, drops what is queued and leaves the workers to end by themselves.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // max(2, hardware threads / 2)
    static int defaultThreadCount();

    // False (and `task` dropped) once shutdown has begun.
    bool post(std::function<void()> task);

    // Stops accepting, drops the tasks not yet started, waits for the running
    // ones and joins the workers. Idempotent. Refused, with an error line,
    // when called on one of the pool's own workers.
    void shutdown();
    // As shutdown(), waiting at most `limit` for the running tasks: false
    // when one is still running then, and every worker is left to end by
    // itself (each holds the pool's state, never the pool). Workers that run
    // no task are joined however long they take to leave. A later
    // shutdown() does nothing.
    bool shutdownWithin(std::chrono::milliseconds limit);

    const std::string& label() const;
    int threadCount() const;

    // Labels of the pools that still have live workers.
    static std::vector<std::string> runningLabels();

private:
    struct State;
    std::shared_ptr<State> m_state;
};

}  // namespace kel
