#pragma once

#include "platform/DefaultsValue.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kel {

// A typed key-value store for preferences, with the reading rules of the
// platform's user defaults (see integer() and string()). Every write is saved
// at once, except inside a Batch, whose writes are saved together when the
// outermost batch ends.
//
// Not thread-safe: the application uses its store on the main thread only.
// Implementations: JsonUserDefaults (the file), MemoryUserDefaults (tests).
class UserDefaults {
public:
    virtual ~UserDefaults() = default;

    // The value under `key`, or none.
    virtual std::optional<DefaultsValue> object(const std::string& key) const = 0;
    bool contains(const std::string& key) const { return object(key).has_value(); }

    // none → 0; Boolean → 1 or 0; integer → itself; real → truncated toward
    // zero and saturated (NaN → 0); string → after trimming ASCII blanks, text
    // of the form [+-]?[0-9]+(\.[0-9]*)? is that number truncated and
    // saturated, any other text 0; every other kind 0.
    std::int64_t integer(const std::string& key) const;
    // A string → itself; an integer or real → its decimal text; else none.
    std::optional<std::string> string(const std::string& key) const;

    void set(const std::string& key, DefaultsValue value);
    void remove(const std::string& key);

    // Groups the writes made while it lives into one save. Batches nest.
    class Batch {
    public:
        explicit Batch(UserDefaults& defaults);
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        UserDefaults& m_defaults;
    };

    // The reading rules on a value, for values that do not come from a store.
    static std::int64_t integerReading(const std::optional<DefaultsValue>& value);
    static std::optional<std::string> stringReading(const std::optional<DefaultsValue>& value);

protected:
    virtual void storeValue(const std::string& key, DefaultsValue value) = 0;
    // Returns whether a value was there.
    virtual bool removeValue(const std::string& key) = 0;
    // Makes the writes so far durable; called once per write outside a batch
    // and once per batch that wrote anything.
    virtual void save() = 0;

private:
    void written();

    int m_batchDepth = 0;
    bool m_unsaved = false;
};

}  // namespace kel
