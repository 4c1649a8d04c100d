/*
 * Implements the one-shot verdict ticket: resolve stores the first non-pending verdict under the
 * mutex and wakes all waiters, while verdict and wait read it under the same mutex.
 */
#include "shaders/vet/ShaderVetting.h"

namespace kel::shaders {

std::shared_ptr<VetTicket> VetTicket::resolvedWith(VetVerdict verdict)
{
    auto ticket = std::make_shared<VetTicket>();
    ticket->resolve(std::move(verdict));
    return ticket;
}

VetVerdict VetTicket::verdict() const
{
    std::lock_guard lock(m_mutex);
    return m_verdict;
}

VetVerdict VetTicket::wait(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    m_resolved.wait_for(lock, timeout, [this] { return !m_verdict.isPending(); });
    return m_verdict;
}

bool VetTicket::resolve(VetVerdict verdict)
{
    // A pending verdict would leave the ticket unresolved, so it is refused before locking.
    if (verdict.isPending())
        return false;
    {
        std::lock_guard lock(m_mutex);
        if (!m_verdict.isPending())
            return false;
        m_verdict = std::move(verdict);
    }
    m_resolved.notify_all();
    return true;
}

}  // namespace kel::shaders
