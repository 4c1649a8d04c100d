/*
 * Tests DeferredRelease, which takes shared pointers and drops them on its own thread, named
 * "kel.release", so that the last reference's destructor does not run on the caller. Heavy records
 * the thread its destructor runs on and can hold that destructor at a gate. After shutdown, which
 * may be called more than once, release drops the references on the calling thread instead.
 */
#include "platform/DeferredRelease.h"

#include "support/ThreadName.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using kel::DeferredRelease;

namespace {

// Records the thread its destructor runs on; optionally waits in the
// destructor until the test opens the gate.
class Heavy {
public:
    // An empty shared_future is not valid, so a Heavy made without a gate is destroyed without
    // waiting.
    Heavy(std::promise<std::string>& died, std::shared_future<void> gate = {})
        : m_died(died)
        , m_gate(std::move(gate))
    {
    }
    ~Heavy()
    {
        if (m_gate.valid())
            m_gate.wait();
        m_died.set_value(kel::test::currentThreadName());
    }

private:
    std::promise<std::string>& m_died;
    std::shared_future<void> m_gate;
};

constexpr auto kHangGuard = 30s;

}  // namespace

TEST(DeferredReleaseTest, LastReferencesDieOnTheReleaseQueueWithoutBlockingTheCaller)
{
    DeferredRelease release;
    std::promise<void> open;
    std::promise<std::string> slowDied;
    auto slowName = slowDied.get_future();
    // release returns while this destructor is still blocked at the gate, which the timeout check
    // that follows confirms.
    release.release(std::make_shared<Heavy>(slowDied, open.get_future().share()));
    // Returned although the destructor is still waiting for the gate.
    EXPECT_EQ(slowName.wait_for(0s), std::future_status::timeout);

    std::promise<std::string> aDied;
    std::promise<std::string> bDied;
    auto aName = aDied.get_future();
    auto bName = bDied.get_future();
    // The nullptr in the batch must be accepted next to real objects.
    std::vector<std::shared_ptr<const void>> batch{std::make_shared<Heavy>(aDied), nullptr,
                                                   std::make_shared<Heavy>(bDied)};
    release.release(std::move(batch));
    // The gate opens only after the batch is queued, so all three destructors still run on the
    // release thread.
    open.set_value();

    for (auto* name : {&slowName, &aName, &bName}) {
        ASSERT_EQ(name->wait_for(kHangGuard), std::future_status::ready);
        EXPECT_EQ(name->get(), "kel.release");
    }
}

TEST(DeferredReleaseTest, AReferenceThatIsNotTheLastKeepsItsObjectAlive)
{
    DeferredRelease release;
    std::promise<std::string> died;
    auto name = died.get_future();
    auto kept = std::make_shared<Heavy>(died);
    // release drops only its own reference. The object stays alive through kept, and its
    // destructor runs on the test thread when kept is reset.
    release.release(kept);
    release.shutdown();  // runs the queued task
    EXPECT_EQ(name.wait_for(0s), std::future_status::timeout);
    kept.reset();
    EXPECT_EQ(name.get(), kel::test::currentThreadName());
}

TEST(DeferredReleaseTest, AfterShutdownReferencesDieInPlace)
{
    DeferredRelease release;
    release.shutdown();
    release.shutdown();  // idempotent

    std::promise<std::string> died;
    auto name = died.get_future();
    // After shutdown the object dies before release returns, so its future is already ready.
    release.release(std::make_shared<Heavy>(died));
    ASSERT_EQ(name.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(name.get(), kel::test::currentThreadName());

    std::promise<std::string> batchDied;
    auto batchName = batchDied.get_future();
    release.release(std::vector<std::shared_ptr<const void>>{std::make_shared<Heavy>(batchDied)});
    ASSERT_EQ(batchName.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(batchName.get(), kel::test::currentThreadName());
}
