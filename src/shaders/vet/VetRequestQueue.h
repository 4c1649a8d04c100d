#pragma once

#include "shaders/vet/ShaderVetProtocol.h"
#include "shaders/vet/ShaderVetting.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kel::shaders {

// What a blocked thumbnail render waits for: the verdict and, when drawn,
// the pixels. Resolved once.
struct HelperRenderResult {
    VetVerdict verdict;
    std::optional<std::vector<std::uint8_t>> pixels;
};

class RenderWaiter {
public:
    bool resolve(HelperRenderResult result);
    HelperRenderResult wait();

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    std::optional<HelperRenderResult> m_result;
};

// The work waiting for the helper: vets before thumbnail renders, first in
// first out within each. One vet entry per distinct text, holding its
// tickets weakly; an entry whose tickets are all gone is dropped when it
// reaches the head. A plain value; the service guards it with its mutex.
class VetRequestQueue {
public:
    struct Entry {
        bool isThumbnail = false;
        // ShaderVetService::keyOf of the subject or the thumbnail request.
        std::string key;
        // The canvas a vet projects its cost to.
        int canvasWidth = 0;
        int canvasHeight = 0;
        HelperRenderRequest request;
        std::vector<std::weak_ptr<VetTicket>> tickets;
        std::shared_ptr<RenderWaiter> waiter;

        // Live tickets (the rest are dropped).
        std::vector<std::shared_ptr<VetTicket>> liveTickets() const;
        bool isWanted() const { return isThumbnail || !liveTickets().empty(); }
    };

    // Adds the ticket to a queued vet of the same text; false when there is
    // none (the caller then pushes a new vet).
    bool joinVet(const std::string& key, const std::shared_ptr<VetTicket>& ticket);
    void pushVet(std::string key, HelperRenderRequest request, const std::shared_ptr<VetTicket>& ticket,
                 int canvasWidth = 0, int canvasHeight = 0);
    void pushThumbnail(std::string key, HelperRenderRequest request, std::shared_ptr<RenderWaiter> waiter);

    // The next entry that someone still wants, or none.
    std::optional<Entry> pop();
    // Everything still queued (shutdown resolves it).
    std::vector<Entry> takeAll();
    bool empty() const { return m_vets.empty() && m_thumbnails.empty(); }

private:
    std::deque<Entry> m_vets;
    std::deque<Entry> m_thumbnails;
};

}  // namespace kel::shaders
