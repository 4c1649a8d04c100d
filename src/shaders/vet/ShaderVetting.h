#pragma once

#include "shaders/translate/GlslProgram.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace kel::shaders {

// Whether a translated program may run on the render thread: still being
// checked, passed (it finished a test frame), or refused with a message for
// the operator.
struct VetVerdict {
    enum class Status { pending, passed, refused };
    Status status = Status::pending;
    std::string message;

    static VetVerdict passed() { return {Status::passed, {}}; }
    static VetVerdict refused(std::string text) { return {Status::refused, std::move(text)}; }
    bool isPending() const { return status == Status::pending; }
};

// The answer to one vetting request. Thread-safe; resolved once (later
// resolutions are ignored). Holding it is also the interest in the answer: a
// queued request whose tickets are all gone is not vetted.
class VetTicket {
public:
    VetTicket() = default;
    // A ticket that is resolved already.
    static std::shared_ptr<VetTicket> resolvedWith(VetVerdict verdict);

    VetVerdict verdict() const;
    // Blocks until the ticket is resolved or the timeout passes; the verdict
    // then (pending on timeout).
    VetVerdict wait(std::chrono::milliseconds timeout) const;
    // Returns false when it was resolved before.
    bool resolve(VetVerdict verdict);

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_resolved;
    VetVerdict m_verdict;
};

// Checks translated programs before their first use. request() may be called
// on any thread and never blocks; a text vetted before in this run gets a
// resolved ticket.
class ShaderVetting {
public:
    virtual ~ShaderVetting() = default;
    virtual std::shared_ptr<VetTicket> request(const GlslProgram& program) = 0;
};

}  // namespace kel::shaders
