#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kel {

// Cancels a subscription when cancelled, reset or destroyed. Movable. The
// observable it came from may die first.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> canceller)
        : m_canceller(std::move(canceller))
    {
    }
    Subscription(Subscription&& other) noexcept
        : m_canceller(std::exchange(other.m_canceller, nullptr))
    {
    }
    Subscription& operator=(Subscription&& other) noexcept
    {
        if (this != &other) {
            cancel();
            m_canceller = std::exchange(other.m_canceller, nullptr);
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { cancel(); }

    void cancel()
    {
        if (auto canceller = std::exchange(m_canceller, nullptr))
            canceller();
    }
    bool active() const { return static_cast<bool>(m_canceller); }

private:
    std::function<void()> m_canceller;
};

namespace detail {

// Subscriber list shared by Observable and Signal. Single-threaded; safe
// against subscribers that cancel, subscribe or publish during a delivery.
template <typename... Args>
class SubscriberList {
public:
    struct Entry {
        std::function<void(Args...)> fn;
        bool active = true;
    };

    std::shared_ptr<Entry> add(std::function<void(Args...)> fn)
    {
        auto entry = std::make_shared<Entry>(Entry{std::move(fn), true});
        m_entries.push_back(entry);
        return entry;
    }

    void remove(const std::shared_ptr<Entry>& entry)
    {
        entry->active = false;
        std::erase(m_entries, entry);
    }

    // Delivers to a snapshot of the subscribers in subscription order. Stops
    // early when `superseded` turns true (a nested publication took over).
    template <typename Superseded>
    void deliver(Superseded superseded, const Args&... args)
    {
        const auto snapshot = m_entries;
        for (const auto& entry : snapshot) {
            if (!entry->active)
                continue;
            entry->fn(args...);
            if (superseded())
                return;
        }
    }

    std::size_t size() const { return m_entries.size(); }

private:
    std::vector<std::shared_ptr<Entry>> m_entries;
};

}  // namespace detail

// A value with subscribers, used on one thread. A new subscriber receives the
// current value at once. set() stores first and then delivers, so subscribers
// that read get() see the new value. A set() from inside a delivery delivers
// its value to everyone and ends the outer delivery, so every subscriber's last
// value equals get().
template <typename T>
class Observable {
public:
    Observable() = default;
    explicit Observable(T initial)
        : m_core(std::make_shared<Core>(std::move(initial)))
    {
    }
    Observable(const Observable&) = delete;
    Observable& operator=(const Observable&) = delete;

    const T& get() const { return m_core->value; }

    void set(T value)
    {
        Core& core = *m_core;
        core.value = std::move(value);
        const std::uint64_t generation = ++core.generation;
        const T delivered = core.value;
        auto keepAlive = m_core;
        core.subscribers.deliver([&] { return core.generation != generation; }, delivered);
    }

    [[nodiscard]] Subscription subscribe(std::function<void(const T&)> fn)
    {
        auto entry = m_core->subscribers.add(std::move(fn));
        std::weak_ptr<Core> weak = m_core;
        Subscription subscription([weak, entry] {
            entry->active = false;
            if (auto core = weak.lock())
                core->subscribers.remove(entry);
        });
        const T current = m_core->value;
        entry->fn(current);
        return subscription;
    }

    std::size_t subscriberCount() const { return m_core->subscribers.size(); }

private:
    struct Core {
        Core() = default;
        explicit Core(T initial)
            : value(std::move(initial))
        {
        }
        T value{};
        std::uint64_t generation = 0;
        detail::SubscriberList<const T&> subscribers;
    };
    std::shared_ptr<Core> m_core = std::make_shared<Core>();
};

// Subscribes to later changes only: the value current at install and
// repeated equal values are skipped.
template <typename T>
[[nodiscard]] Subscription subscribeChanges(Observable<T>& observable, std::function<void(const T&)> fn)
{
    auto last = std::make_shared<std::optional<T>>();
    return observable.subscribe([last, fn = std::move(fn)](const T& value) {
        if (last->has_value() && **last == value)
            return;
        const bool first = !last->has_value();
        *last = value;
        if (!first)
            fn(value);
    });
}

// A value-less notification with the same re-entrancy rules as Observable.
template <typename... Args>
class Signal {
public:
    Signal() = default;
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;

    [[nodiscard]] Subscription connect(std::function<void(Args...)> fn)
    {
        auto entry = m_core->subscribers.add(std::move(fn));
        std::weak_ptr<Core> weak = m_core;
        return Subscription([weak, entry] {
            entry->active = false;
            if (auto core = weak.lock())
                core->subscribers.remove(entry);
        });
    }

    void emit(const Args&... args)
    {
        auto keepAlive = m_core;
        keepAlive->subscribers.deliver([] { return false; }, args...);
    }

    std::size_t connectionCount() const { return m_core->subscribers.size(); }

private:
    struct Core {
        detail::SubscriberList<const Args&...> subscribers;
    };
    std::shared_ptr<Core> m_core = std::make_shared<Core>();
};

}  // namespace kel
