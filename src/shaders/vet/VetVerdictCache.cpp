/*
 * Keeps a least-recently-used map: a list ordered most recently used first, plus a hash index of
 * list iterators, so find and store move an entry to the front by splicing.
 */
#include "shaders/vet/VetVerdictCache.h"

namespace kel::shaders {

VetVerdictCache::VetVerdictCache(std::size_t maxEntries, std::size_t maxBytes)
    : m_maxEntries(maxEntries)
    , m_maxBytes(maxBytes)
{
}

std::optional<VetVerdict> VetVerdictCache::find(const std::string& key)
{
    const auto found = m_index.find(key);
    if (found == m_index.end())
        return std::nullopt;
    // Splice relinks the node without invalidating iterators, so the index stays correct.
    m_entries.splice(m_entries.begin(), m_entries, found->second);
    return found->second->second;
}

void VetVerdictCache::store(const std::string& key, VetVerdict verdict)
{
    if (const auto found = m_index.find(key); found != m_index.end()) {
        // Replacing the verdict of a known key leaves the byte count unchanged.
        found->second->second = std::move(verdict);
        m_entries.splice(m_entries.begin(), m_entries, found->second);
        return;
    }
    m_entries.emplace_front(key, std::move(verdict));
    m_index.emplace(key, m_entries.begin());
    m_keyBytes += key.size();
    // Evicts from the back until both limits hold; a key longer than maxBytes evicts everything,
    // itself included.
    while (!m_entries.empty() && (m_entries.size() > m_maxEntries || m_keyBytes > m_maxBytes)) {
        m_keyBytes -= m_entries.back().first.size();
        m_index.erase(m_entries.back().first);
        m_entries.pop_back();
    }
}

}  // namespace kel::shaders
