/*
 * Keeps a mutex-guarded multiset of labels. The same label may be added more than once, and remove
 * takes away just one of its entries.
 */
#include "platform/RunningLabels.h"

namespace kel {

void RunningLabels::add(const std::string& label)
{
    std::lock_guard lock(m_mutex);
    m_labels.insert(label);
}

void RunningLabels::remove(const std::string& label)
{
    std::lock_guard lock(m_mutex);
    // Erasing by iterator removes a single entry; erasing by key would remove every copy of the
    // label.
    if (auto it = m_labels.find(label); it != m_labels.end())
        m_labels.erase(it);
}

std::vector<std::string> RunningLabels::list() const
{
    std::lock_guard lock(m_mutex);
    return {m_labels.begin(), m_labels.end()};
}

int RunningLabels::count() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_labels.size());
}

}  // namespace kel
