#pragma once

#include "shaders/vet/ShaderVetting.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kel::test {

// Vetting without a helper: passes at once by default; can hold tickets
// pending (resolved later by the test) or refuse texts containing a marker.
class FakeShaderVetting final : public shaders::ShaderVetting {
public:
    std::shared_ptr<shaders::VetTicket> request(const shaders::VetSubject& subject) override
    {
        const shaders::GlslProgram& program = subject.program;
        std::lock_guard lock(m_mutex);
        ++requests;
        subjects.push_back(subject);
        auto ticket = std::make_shared<shaders::VetTicket>();
        if (refuseContaining && program.fragmentSource.find(*refuseContaining) != std::string::npos)
            ticket->resolve(shaders::VetVerdict::refused(refusal));
        else if (holdPending)
            held.push_back(ticket);
        else
            ticket->resolve(shaders::VetVerdict::passed());
        return ticket;
    }

    // Held tickets still alive (their sources still want them).
    std::size_t liveHeld() const
    {
        std::lock_guard lock(m_mutex);
        std::size_t live = 0;
        for (const auto& weak : held)
            live += weak.expired() ? 0 : 1;
        return live;
    }
    void resolveHeld(const shaders::VetVerdict& verdict)
    {
        std::lock_guard lock(m_mutex);
        for (const auto& weak : held)
            if (auto ticket = weak.lock())
                ticket->resolve(verdict);
        held.clear();
    }

    int requests = 0;
    std::vector<shaders::VetSubject> subjects;  // in request order
    bool holdPending = false;
    std::optional<std::string> refuseContaining;
    std::string refusal = "The shader did not finish a test frame within 3 seconds; it may loop forever.";
    std::vector<std::weak_ptr<shaders::VetTicket>> held;

private:
    mutable std::mutex m_mutex;
};

}  // namespace kel::test
