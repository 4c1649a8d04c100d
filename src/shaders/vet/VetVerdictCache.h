#pragma once

#include "shaders/vet/ShaderVetting.h"

#include <list>
#include <optional>
#include <string>
#include <unordered_map>

namespace kel::shaders {

// The verdicts of the texts vetted in this run, least recently used first
// out once there are more than `maxEntries` of them or their keys take more
// than `maxBytes`. A plain value; the service guards it with its mutex.
class VetVerdictCache {
public:
    VetVerdictCache(std::size_t maxEntries, std::size_t maxBytes);

    // The cached verdict of a key (and marks it recently used).
    std::optional<VetVerdict> find(const std::string& key);
    void store(const std::string& key, VetVerdict verdict);

    std::size_t size() const { return m_entries.size(); }
    std::size_t keyBytes() const { return m_keyBytes; }

private:
    using Entry = std::pair<std::string, VetVerdict>;
    std::size_t m_maxEntries;
    std::size_t m_maxBytes;
    std::size_t m_keyBytes = 0;
    std::list<Entry> m_entries;  // most recently used first
    std::unordered_map<std::string, std::list<Entry>::iterator> m_index;
};

}  // namespace kel::shaders
