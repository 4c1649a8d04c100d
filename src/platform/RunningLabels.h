#pragma once

#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace kel {

// The labels of the worker threads of one kind (serial queues, worker pools)
// that have not ended yet, for the check at quit that every one has. Keep one
// in a static that is never destroyed (`static auto* const x = new ...`): a
// thread that quit left to end by itself may end after main() has returned,
// when an ordinary static would already be destroyed.
class RunningLabels {
public:
    void add(const std::string& label);
    void remove(const std::string& label);  // one of its entries
    std::vector<std::string> list() const;
    int count() const;

private:
    mutable std::mutex m_mutex;
    std::multiset<std::string> m_labels;
};

}  // namespace kel
