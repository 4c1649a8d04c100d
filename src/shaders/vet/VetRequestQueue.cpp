/*
 * Implements the helper's work queue and the one-shot waiter a thumbnail render blocks on.
 * RenderWaiter keeps the first result under its mutex and wakes every waiting thread. The queue
 * holds vets and thumbnails in two deques. pop drains vets first, discarding those whose tickets
 * have all expired, and only then hands out a thumbnail. takeAll empties both, vets first.
 */
#include "shaders/vet/VetRequestQueue.h"

namespace kel::shaders {

bool RenderWaiter::resolve(HelperRenderResult result)
{
    {
        std::lock_guard lock(m_mutex);
        // Only the first result is kept; a later one returns false so its caller can tell it was
        // dropped.
        if (m_result)
            return false;
        m_result = std::move(result);
    }
    // Notified after the lock is released, so woken threads do not block on it at once.
    m_done.notify_all();
    return true;
}

HelperRenderResult RenderWaiter::wait()
{
    std::unique_lock lock(m_mutex);
    // There is no timeout: this returns only after resolve has stored a result.
    m_done.wait(lock, [this] { return m_result.has_value(); });
    return *m_result;
}

std::vector<std::shared_ptr<VetTicket>> VetRequestQueue::Entry::liveTickets() const
{
    std::vector<std::shared_ptr<VetTicket>> live;
    // Locking yields strong references, so the returned tickets stay alive while the caller
    // resolves them.
    for (const auto& weak : tickets)
        if (auto ticket = weak.lock())
            live.push_back(std::move(ticket));
    return live;
}

bool VetRequestQueue::joinVet(const std::string& key, const std::shared_ptr<VetTicket>& ticket)
{
    // Searches queued vets only; a thumbnail with the same key is never joined.
    for (auto& entry : m_vets) {
        if (entry.key == key) {
            entry.tickets.push_back(ticket);
            return true;
        }
    }
    return false;
}

void VetRequestQueue::pushVet(std::string key, HelperRenderRequest request, const std::shared_ptr<VetTicket>& ticket,
                              int canvasWidth, int canvasHeight)
{
    Entry entry;
    entry.key = std::move(key);
    entry.canvasWidth = canvasWidth;
    entry.canvasHeight = canvasHeight;
    entry.request = std::move(request);
    entry.tickets.push_back(ticket);
    m_vets.push_back(std::move(entry));
}

void VetRequestQueue::pushThumbnail(std::string key, HelperRenderRequest request, std::shared_ptr<RenderWaiter> waiter)
{
    Entry entry;
    entry.isThumbnail = true;
    entry.key = std::move(key);
    entry.request = std::move(request);
    entry.waiter = std::move(waiter);
    m_thumbnails.push_back(std::move(entry));
}

std::optional<VetRequestQueue::Entry> VetRequestQueue::pop()
{
    while (!m_vets.empty()) {
        Entry entry = std::move(m_vets.front());
        m_vets.pop_front();
        // Vets nobody holds a ticket for are dropped here and cost the helper nothing; thumbnails
        // always count as wanted.
        if (entry.isWanted())
            return entry;
    }
    if (m_thumbnails.empty())
        return std::nullopt;
    Entry entry = std::move(m_thumbnails.front());
    m_thumbnails.pop_front();
    return entry;
}

std::vector<VetRequestQueue::Entry> VetRequestQueue::takeAll()
{
    std::vector<Entry> all;
    for (auto& entry : m_vets)
        all.push_back(std::move(entry));
    for (auto& entry : m_thumbnails)
        all.push_back(std::move(entry));
    m_vets.clear();
    m_thumbnails.clear();
    return all;
}

}  // namespace kel::shaders
