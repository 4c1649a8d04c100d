/*
 * Keeps defaults in a map and appends each store or removal to a write log. clearRecord() empties
 * that log and the save count without touching the values.
 */
#include "platform/MemoryUserDefaults.h"

namespace kel {

MemoryUserDefaults::MemoryUserDefaults(std::map<std::string, DefaultsValue> values)
    : m_values(std::move(values))
{
}

std::optional<DefaultsValue> MemoryUserDefaults::object(const std::string& key) const
{
    if (auto it = m_values.find(key); it != m_values.end())
        return it->second;
    return std::nullopt;
}

void MemoryUserDefaults::clearRecord()
{
    m_writes.clear();
    m_saves = 0;
}

void MemoryUserDefaults::storeValue(const std::string& key, DefaultsValue value)
{
    m_writes.push_back({key, value});
    m_values.insert_or_assign(key, std::move(value));
}

bool MemoryUserDefaults::removeValue(const std::string& key)
{
    // A removal is logged even when the key was absent; in that case it returns false.
    m_writes.push_back({key, std::nullopt});
    return m_values.erase(key) > 0;
}

}  // namespace kel
