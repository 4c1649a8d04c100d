#pragma once

#include "platform/MainTimer.h"

#include <memory>

class QObject;

namespace kel {

// MainTimer on the Qt event loop of the GUI thread. Make, use and destroy it
// on the GUI thread once the application object exists. Callbacks not yet run
// when it is destroyed never run.
class QtMainTimer final : public MainTimer {
public:
    QtMainTimer();
    ~QtMainTimer() override;
    QtMainTimer(const QtMainTimer&) = delete;
    QtMainTimer& operator=(const QtMainTimer&) = delete;

    Token schedule(std::chrono::milliseconds delay, std::function<void()> work) override;

private:
    std::unique_ptr<QObject> m_context;  // Qt drops its timers with it
};

}  // namespace kel
