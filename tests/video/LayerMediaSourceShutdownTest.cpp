/*
 * Checks that a LayerMediaSource can be destroyed or shut down in any state without leaving
 * threads behind. Each case brings a fresh SourceDriver into a state, runs any release function
 * the case hands back, then drops the source. The process's thread count is then compared with the
 * count before. Further tests check that shutdown may be called twice, after which the source
 * shows nothing and ignores new files. The last test checks that the last reference may be dropped
 * on another thread.
 */
#include "VideoFixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

using kel::rendering::LayerMediaSource;
using kel::test::SourceDriver;
using kel::test::VideoFixtures;

namespace {

// Waits until the decode thread has counted one of `counter` (an end event,
// a loop seek).
void waitForFirst(LayerMediaSource& source, std::uint64_t LayerMediaSource::Statistics::*counter)
{
    // The counter is read through a pointer to member, so one helper waits for either count; after
    // kHangGuard it stops waiting and the assertion fails.
    const auto guard = std::chrono::steady_clock::now() + SourceDriver::kHangGuard;
    while (source.statistics().*counter == 0 && std::chrono::steady_clock::now() < guard)
        std::this_thread::yield();
    ASSERT_EQ(source.statistics().*counter, 1u);
}

struct ShutdownCase {
    std::string name;
    // Brings the source into the state to destroy it in; may leave a
    // function that must run right before destruction.
    std::function<std::function<void()>(SourceDriver&)> prepare;
};

}  // namespace

TEST(LayerMediaSourceShutdownTest, DestructionJoinsEveryThreadInEveryState)
{
    const auto count30 = VideoFixtures::get().count30.string();
    const std::vector<ShutdownCase> cases = {
        {"idle", [](SourceDriver& d) { d.settle(); return std::function<void()>{}; }},
        {"playing at rate 2", [&](SourceDriver& d) {
             // Rate 2 over steps 0 to 4 keeps the decode thread busy when the source is destroyed.
             d.source().setPlayback(2.0f, true);
             d.source().setSource(count30);
             for (int step = 0; step < 5; ++step)
                 d.goTo(step);
             return std::function<void()>{};
         }},
        {"during a pending loop seek", [&](SourceDriver& d) {
             d.source().setPlayback(1.0f, true);
             d.source().setSource(count30);
             d.goTo(0);
             // Step 29 shows the last frame; setting the clock to step 30 below produces the end
             // event.
             d.goTo(29);
             // The end event queues behind `toEvent`; the seek it asks for
             // then completes behind `release`, held until destruction.
             std::promise<void> toEvent;
             d.source().postToControlQueueForTesting([held = toEvent.get_future().share()] { held.wait(); });
             d.clock()->set(SourceDriver::hostAt(30));
             waitForFirst(d.source(), &LayerMediaSource::Statistics::endEvents);
             // A promise cannot be copied and std::function needs a copyable callable, so release
             // is shared through a shared_ptr to outlive this lambda.
             auto release = std::make_shared<std::promise<void>>();
             auto released = release->get_future().share();
             d.source().postToControlQueueForTesting([released] { released.wait(); });
             // Releasing toEvent lets the end event run and ask for the loop seek. That seek then
             // waits behind release, which is set just before destruction.
             toEvent.set_value();
             waitForFirst(d.source(), &LayerMediaSource::Statistics::loopSeeks);
             return std::function<void()>([release] { release->set_value(); });
         }},
        {"with control tasks still queued", [&](SourceDriver& d) {
             auto release = std::make_shared<std::promise<void>>();
             auto released = release->get_future().share();
             d.source().postToControlQueueForTesting([released] { released.wait(); });
             // Twenty alternating setSource and setPlayback calls pile up behind the blocked task,
             // so destruction meets a queue with work left in it.
             for (int i = 0; i < 20; ++i) {
                 d.source().setSource(i % 2 ? count30 : VideoFixtures::get().count60.string());
                 d.source().setPlayback(1.0f + i * 0.05f, i % 2 == 0);
             }
             return std::function<void()>([release] { release->set_value(); });
         }},
        {"after a failed load", [&](SourceDriver& d) {
             d.source().setSource(VideoFixtures::get().scratch("absent.mov").string());
             d.goTo(1);
             EXPECT_EQ(d.source().statistics().itemsFailed, 1u);
             return std::function<void()>{};
         }},
    };
    for (const auto& c : cases) {
        // The count taken before the driver exists must be reached again once the driver and its
        // source are gone.
        const int before = kel::test::processThreadCount();
        {
            SourceDriver driver;
            auto beforeDestruction = c.prepare(driver);
            if (beforeDestruction)
                beforeDestruction();
            // Drops the source itself before the driver leaves scope.
            driver.sourcePtr().reset();
        }
        EXPECT_EQ(kel::test::settledThreadCount(before), before) << c.name;
    }
}

TEST(LayerMediaSourceShutdownTest, ShutdownIsIdempotentAndLeavesNothingToShow)
{
    SourceDriver driver;
    driver.source().setPlayback(1.0f, true);
    driver.source().setSource(VideoFixtures::get().count30.string());
    driver.goTo(0);
    ASSERT_TRUE(driver.source().currentFrame(driver.now()));
    driver.source().shutdown();
    // A second shutdown must have no further effect.
    driver.source().shutdown();
    EXPECT_EQ(driver.source().currentFrame(driver.now()), nullptr);
    driver.source().setSource(VideoFixtures::get().count60.string());  // does nothing
    // Settling still succeeds after shutdown, and the new file brings no frame.
    EXPECT_TRUE(driver.source().waitUntilSettledForTesting(SourceDriver::kHangGuard));
    EXPECT_EQ(driver.source().currentFrame(driver.now()), nullptr);
}

TEST(LayerMediaSourceShutdownTest, LastReferenceMayGoOnAnotherThread)
{
    const int before = kel::test::processThreadCount();
    SourceDriver driver;
    driver.source().setPlayback(1.0f, true);
    driver.source().setSource(VideoFixtures::get().count30.string());
    driver.goTo(0);
    // The driver's reference is moved into a new thread and released there, so destruction and the
    // joining of the source's threads happen off the thread that made it.
    std::thread renderThread([source = std::move(driver.sourcePtr())]() mutable { source.reset(); });
    renderThread.join();
    EXPECT_EQ(kel::test::settledThreadCount(before), before);
}
