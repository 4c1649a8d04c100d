#include "platform/DeferredRelease.h"

#include <algorithm>
#include <utility>

namespace kel {

DeferredRelease::DeferredRelease()
    : m_queue("kel.release")
{
}

DeferredRelease::~DeferredRelease()
{
    shutdown();
}

void DeferredRelease::release(std::shared_ptr<const void> reference)
{
    if (!reference)
        return;
    // A refused task is destroyed inside post(), on this thread, after the
    // queue's lock is released: that is the drop in place.
    m_queue.post([reference = std::move(reference)]() mutable { reference.reset(); });
}

void DeferredRelease::release(std::vector<std::shared_ptr<const void>> references)
{
    std::erase(references, nullptr);
    if (references.empty())
        return;
    m_queue.post([references = std::move(references)]() mutable { references.clear(); });
}

void DeferredRelease::shutdown()
{
    m_queue.shutdown();
}

}  // namespace kel
