#pragma once

#include "platform/UserDefaults.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kel {

// A UserDefaults in memory, for tests: it records every write and every save
// so that a test can see what reached the store and in which order.
class MemoryUserDefaults final : public UserDefaults {
public:
    struct Write {
        std::string key;
        std::optional<DefaultsValue> value;  // none for a removal
    };

    MemoryUserDefaults() = default;
    // Starts with these values; they are not recorded as writes.
    explicit MemoryUserDefaults(std::map<std::string, DefaultsValue> values);

    std::optional<DefaultsValue> object(const std::string& key) const override;

    const std::map<std::string, DefaultsValue>& values() const { return m_values; }
    const std::vector<Write>& writes() const { return m_writes; }
    int saveCount() const { return m_saves; }
    void clearRecord();

protected:
    void storeValue(const std::string& key, DefaultsValue value) override;
    bool removeValue(const std::string& key) override;
    void save() override { ++m_saves; }

private:
    std::map<std::string, DefaultsValue> m_values;
    std::vector<Write> m_writes;
    int m_saves = 0;
};

}  // namespace kel
