#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>

namespace kel {

// One-shot timers on the main thread: work that should run on the main loop
// after a delay. Schedule, cancel and fire all happen on the main thread.
class MainTimer {
public:
    // A scheduled callback that has not run yet.
    struct Pending {
        std::function<void()> work;
        bool done = false;
    };

    // Owns one scheduled callback: cancel() or destroying the token stops it
    // (unlike a SerialQueue's TimerHandle, which must be cancelled). Once the
    // callback has run, cancelling does nothing. Movable, main thread only.
    class Token {
    public:
        Token() = default;
        explicit Token(std::shared_ptr<Pending> pending)
            : m_pending(std::move(pending))
        {
        }
        ~Token() { cancel(); }
        Token(Token&& other) noexcept = default;
        Token& operator=(Token&& other) noexcept
        {
            if (this != &other) {
                cancel();
                m_pending = std::move(other.m_pending);
            }
            return *this;
        }
        Token(const Token&) = delete;
        Token& operator=(const Token&) = delete;

        // The callback's captured state is released here, not at its deadline.
        void cancel()
        {
            if (!m_pending)
                return;
            m_pending->done = true;
            auto work = std::move(m_pending->work);
            m_pending.reset();
        }

    private:
        std::shared_ptr<Pending> m_pending;
    };

    virtual ~MainTimer() = default;

    // Runs `work` once on the main thread after `delay` (a negative delay
    // counts as 0), unless the returned token is cancelled or dropped first.
    [[nodiscard]] virtual Token schedule(std::chrono::milliseconds delay, std::function<void()> work) = 0;

protected:
    // Runs the callback unless it was cancelled. The work is moved out
    // first, so the callback may cancel or drop its own token.
    static void fire(const std::shared_ptr<Pending>& pending)
    {
        if (pending->done)
            return;
        pending->done = true;
        auto work = std::move(pending->work);
        if (work)
            work();
    }
};

// For tests: time stands still until the test advances it.
class ManualMainTimer final : public MainTimer {
public:
    Token schedule(std::chrono::milliseconds delay, std::function<void()> work) override
    {
        auto pending = std::make_shared<Pending>();
        pending->work = std::move(work);
        const auto deadline = m_now + std::max(delay, std::chrono::milliseconds(0));
        m_timers.emplace(std::make_pair(deadline, m_nextSequence++), pending);
        return Token(pending);
    }

    // Milliseconds advanced since construction.
    std::chrono::milliseconds now() const { return m_now; }

    // Runs every callback that falls due within `delta`, in deadline order
    // (equal deadlines in scheduling order), with now() at each callback's
    // deadline while it runs; callbacks scheduled meanwhile take part.
    void advance(std::chrono::milliseconds delta)
    {
        const auto end = m_now + std::max(delta, std::chrono::milliseconds(0));
        for (;;) {
            auto next = m_timers.begin();
            if (next == m_timers.end() || next->first.first > end)
                break;
            m_now = next->first.first;
            auto pending = std::move(next->second);
            m_timers.erase(next);
            fire(pending);
        }
        m_now = end;
    }

    // Callbacks scheduled and neither run nor cancelled.
    std::size_t pendingCount() const
    {
        std::size_t count = 0;
        for (const auto& [key, pending] : m_timers)
            count += pending->done ? 0 : 1;
        return count;
    }

private:
    std::chrono::milliseconds m_now{0};
    std::uint64_t m_nextSequence = 0;
    std::map<std::pair<std::chrono::milliseconds, std::uint64_t>, std::shared_ptr<Pending>> m_timers;
};

}  // namespace kel
