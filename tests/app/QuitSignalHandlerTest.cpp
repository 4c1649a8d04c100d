#include "app/core/QuitSignalHandler.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <gtest/gtest.h>

#include <csignal>

namespace kel::app {
namespace {

// Runs the event loop until `done` or a generous deadline (a hang guard only).
template <typename Done>
bool processEventsUntil(Done done)
{
    QDeadlineTimer deadline(10000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    return done();
}

TEST(QuitSignalHandlerTest, SigtermAndSigintReachTheEventLoop)
{
    int quits = 0;
    QuitSignalHandler handler([&] { ++quits; });
    ASSERT_TRUE(handler.isInstalled());

    std::raise(SIGTERM);
    EXPECT_EQ(quits, 0);  // nothing runs inside the signal handler
    ASSERT_TRUE(processEventsUntil([&] { return quits == 1; }));

    std::raise(SIGINT);
    ASSERT_TRUE(processEventsUntil([&] { return quits == 2; }));
}

TEST(QuitSignalHandlerTest, DestructionRestoresTheDefaultHandlers)
{
    {
        QuitSignalHandler handler([] {});
    }
    struct sigaction current {};
    ::sigaction(SIGTERM, nullptr, &current);
    EXPECT_EQ(current.sa_handler, SIG_DFL);
    ::sigaction(SIGINT, nullptr, &current);
    EXPECT_EQ(current.sa_handler, SIG_DFL);
}

}  // namespace
}  // namespace kel::app
