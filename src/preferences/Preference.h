#pragma once

#include "platform/Observable.h"

#include <functional>
#include <string>
#include <utility>

namespace kel::preferences {

// One observable setting of AppPreferences, stored under its key.
//
// An assignment, also of an equal value: (1) announces a change of the whole
// object, (2) holds the new value, (3) delivers it to the subscribers, (4)
// runs the change handler. The handler first applies the setting's range: a
// value outside it is replaced by a second assignment of the clamped value
// (its own steps 1–4), so subscribers see both. Otherwise it stores the value
// when it differs from the value last stored. When a subscriber assigns again
// during step 3, that assignment takes over and the outer one stores nothing,
// so the store always ends with the value the setting holds.
//
// Main thread only; owned by AppPreferences.
template <typename T>
class Preference {
public:
    using Store = std::function<void(const std::string& key, const T& value)>;
    using Clamp = std::function<T(const T&)>;

    Preference(std::string key, Signal<>& objectChanged, T initial, Store store, Clamp clamp = nullptr)
        : m_key(std::move(key))
        , m_objectChanged(objectChanged)
        , m_value(initial)
        , m_lastStored(std::move(initial))
        , m_store(std::move(store))
        , m_clamp(std::move(clamp))
    {
    }
    Preference(const Preference&) = delete;
    Preference& operator=(const Preference&) = delete;

    const std::string& key() const { return m_key; }
    const T& get() const { return m_value.get(); }

    void set(T value)
    {
        m_objectChanged.emit();
        const auto generation = ++m_generation;
        m_value.set(value);
        if (generation != m_generation)
            return;
        if (m_clamp) {
            T clamped = m_clamp(value);
            if (!(clamped == value)) {
                set(std::move(clamped));
                return;
            }
        }
        if (!(value == m_lastStored))
            storeNow(value);
    }

    // Receives the current value at once, then every assigned value.
    [[nodiscard]] Subscription subscribe(std::function<void(const T&)> fn) { return m_value.subscribe(std::move(fn)); }
    // Skips the current value and repeated equal values.
    [[nodiscard]] Subscription subscribeChanges(std::function<void(const T&)> fn)
    {
        return kel::subscribeChanges(m_value, std::move(fn));
    }

    // Stores the current value whether or not it changed.
    void storeCurrent() { storeNow(m_value.get()); }

private:
    void storeNow(const T& value)
    {
        m_lastStored = value;
        m_store(m_key, value);
    }

    std::string m_key;
    Signal<>& m_objectChanged;
    Observable<T> m_value;
    T m_lastStored;
    Store m_store;
    Clamp m_clamp;
    std::uint64_t m_generation = 0;
};

}  // namespace kel::preferences
