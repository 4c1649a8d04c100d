#pragma once

#include "platform/MainExecutor.h"

#include <memory>

namespace kel {

// Posts work as a queued invocation on the GUI thread's event loop. Make it
// on the GUI thread after the application object exists. Work posted after the
// application object (or this executor) is gone is dropped.
class QtMainExecutor final : public MainExecutor {
public:
    QtMainExecutor();
    ~QtMainExecutor() override;
    void post(std::function<void()> work) override;

private:
    struct Target;
    std::shared_ptr<Target> m_target;
};

}  // namespace kel
