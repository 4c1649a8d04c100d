#pragma once

#include "shaders/translate/GlslProgram.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kel::shaders {

// Whether a translated program may run in a shader host: still being
// checked, passed (it finished a test frame), or refused with a message for
// the operator.
struct VetVerdict {
    enum class Status { pending, passed, refused };
    Status status = Status::pending;
    std::string message;
    // A shader host's projected time for one canvas frame, in ms, when
    // the helper measured it (0 otherwise).
    double projectedMillis = 0;

    static VetVerdict passed() { return {Status::passed, {}, 0}; }
    static VetVerdict refused(std::string text) { return {Status::refused, std::move(text), 0}; }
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

// What a source will draw: the program, its input values packed as the
// renderer packs them (one vec4 per input), and the canvas size its
// frames have (the canvas at full quality).
struct VetSubject {
    GlslProgram program;
    std::vector<std::array<float, 4>> inputs;
    int canvasWidth = 1920;
    int canvasHeight = 1080;
};

// Checks translated programs, with the values and at the size they will be
// drawn, before their first use. request() may be called on any thread and
// never blocks; a subject vetted before in this run gets a resolved ticket.
class ShaderVetting {
public:
    virtual ~ShaderVetting() = default;
    virtual std::shared_ptr<VetTicket> request(const VetSubject& subject) = 0;
};

}  // namespace kel::shaders
