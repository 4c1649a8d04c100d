#pragma once

#include "preferences/Preference.h"
#include "platform/Observable.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>

namespace kel::settings {

// A two-way binding of a settings row to a value it does not own: read the
// value, assign it, and follow its later changes (the current value and
// repeated equal values are not delivered). Main thread only; whatever the
// functions refer to must outlive the row and its subscriptions.
template <typename T>
struct Binding {
    std::function<T()> get;
    std::function<void(T)> set;
    std::function<Subscription(std::function<void(const T&)>)> subscribeChanges;
};

// Over a preference: `set` is the preference's own assignment, which clamps
// and stores.
template <typename T>
Binding<T> bind(preferences::Preference<T>& preference)
{
    return Binding<T>{
        [&preference] { return preference.get(); },
        [&preference](T value) { preference.set(std::move(value)); },
        [&preference](std::function<void(const T&)> fn) { return preference.subscribeChanges(std::move(fn)); },
    };
}

// An integer preference seen as a 64-bit value, as the number fields use it.
// A value beyond `int` is saturated; the preference then clamps its range.
inline Binding<std::int64_t> bindInteger(preferences::Preference<int>& preference)
{
    return Binding<std::int64_t>{
        [&preference] { return static_cast<std::int64_t>(preference.get()); },
        [&preference](std::int64_t value) {
            constexpr auto lowest = static_cast<std::int64_t>(std::numeric_limits<int>::min());
            constexpr auto highest = static_cast<std::int64_t>(std::numeric_limits<int>::max());
            preference.set(static_cast<int>(std::clamp(value, lowest, highest)));
        },
        [&preference](std::function<void(const std::int64_t&)> fn) {
            return preference.subscribeChanges([fn = std::move(fn)](const int& value) {
                const std::int64_t wide = value;
                fn(wide);
            });
        },
    };
}

// Over an observable the caller owns; `onSet` runs after a changed value is
// held (equal values assign nothing).
template <typename T>
Binding<T> bind(Observable<T>& observable, std::function<void(const T&)> onSet = nullptr)
{
    return Binding<T>{
        [&observable] { return observable.get(); },
        [&observable, onSet = std::move(onSet)](T value) {
            if (value == observable.get())
                return;
            observable.set(value);
            if (onSet)
                onSet(value);
        },
        [&observable](std::function<void(const T&)> fn) { return kel::subscribeChanges(observable, std::move(fn)); },
    };
}

}  // namespace kel::settings
