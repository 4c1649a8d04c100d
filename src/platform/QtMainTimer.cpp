#include "platform/QtMainTimer.h"

#include <QObject>
#include <QTimer>

namespace kel {

QtMainTimer::QtMainTimer()
    : m_context(std::make_unique<QObject>())
{
}

QtMainTimer::~QtMainTimer() = default;

MainTimer::Token QtMainTimer::schedule(std::chrono::milliseconds delay, std::function<void()> work)
{
    auto pending = std::make_shared<Pending>();
    pending->work = std::move(work);
    // The timer event may already be queued when the token is cancelled: the
    // shared `done` flag, not Qt, decides whether the work runs.
    QTimer::singleShot(std::max(delay, std::chrono::milliseconds(0)), m_context.get(),
                       [pending] { fire(pending); });
    return Token(pending);
}

}  // namespace kel
