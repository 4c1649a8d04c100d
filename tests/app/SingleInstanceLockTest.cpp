/*
 * Checks that a lock file admits one holder at a time and frees up when its holder is destroyed.
 * It also checks that a file naming a process that has ended is taken over, and that a path whose
 * folder cannot be made reports failure rather than another instance.
 */
#include "app/SingleInstanceLock.h"

#include "support/TempDir.h"

#include <QProcess>
#include <QSysInfo>

#include <gtest/gtest.h>

#include <fstream>

namespace kel::app {
namespace {

using Outcome = SingleInstanceLock::Outcome;

TEST(SingleInstanceLockTest, SecondHolderIsRefusedUntilTheFirstReleases)
{
    test::TempDir dir;
    const auto path = dir / "instance.lock";
    {
        SingleInstanceLock first(path);
        ASSERT_EQ(first.acquire(), Outcome::acquired);
        // Acquiring again from the holder keeps the lock rather than reporting another instance.
        EXPECT_EQ(first.acquire(), Outcome::acquired);  // idempotent for its holder
        SingleInstanceLock second(path);
        EXPECT_EQ(second.acquire(), Outcome::heldByAnotherInstance);
    }
    // Leaving the scope destroys both locks, releasing the file so a new lock can acquire it.
    SingleInstanceLock third(path);
    EXPECT_EQ(third.acquire(), Outcome::acquired);
}

TEST(SingleInstanceLockTest, LockOfADeadProcessIsTakenOver)
{
    test::TempDir dir;
    const auto path = dir / "instance.lock";
    // A process id that certainly belonged to a process that has ended.
    QProcess process;
    // Starting a short-lived process and waiting for it to finish yields a process id known to
    // have ended.
    process.start("true", {});
    ASSERT_TRUE(process.waitForStarted(10000));
    const qint64 deadPid = process.processId();
    ASSERT_TRUE(process.waitForFinished(10000));
    ASSERT_GT(deadPid, 0);
    {
        std::ofstream out(path);
        // The file holds the process id, a name and this machine's host name, one per line, as a
        // lock left behind on this host would.
        out << deadPid << '\n' << "kelvarin" << '\n' << QSysInfo::machineHostName().toStdString() << '\n';
    }
    SingleInstanceLock lock(path);
    EXPECT_EQ(lock.acquire(), Outcome::acquired);
}

TEST(SingleInstanceLockTest, UnwritableFolderIsAFailureNotAnotherInstance)
{
    // No folder can be created under /proc, so acquire fails outright.
    SingleInstanceLock lock("/proc/kelvarin-no-such-folder/instance.lock");
    EXPECT_EQ(lock.acquire(), Outcome::failed);
}

}  // namespace
}  // namespace kel::app
