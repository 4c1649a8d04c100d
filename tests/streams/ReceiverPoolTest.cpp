/*
 * Tests a keyed pool that makes a receiver through a factory and shares it while anyone holds it.
 * The pool keeps only weak entries, so a released receiver is made anew on the next request. An
 * availability predicate and an empty key both yield none without calling the factory. Dead
 * entries are pruned only when a creation succeeds. The NDI and OMT pools are checked to follow
 * their discovery's runtime status, keyed by source name and by address respectively.
 */
#include "streams/model/NDIReceiverPool.h"
#include "streams/model/NDISourceDiscovery.h"
#include "streams/model/OMTReceiverPool.h"
#include "streams/model/OMTSourceDiscovery.h"
#include "streams/model/ReceiverPool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kel::streams {
namespace {

class FakeReceiver : public rendering::ReceiverFrameSource {
public:
    // Keeps the key it was made for, so tests can see which key reached the factory. It never
    // yields frames.
    explicit FakeReceiver(std::string key)
        : key(std::move(key))
    {
    }
    std::shared_ptr<const PixelBuffer> takeLatestPixelBuffer() noexcept override { return nullptr; }
    std::string key;
};

// Records every key it is asked for; `refuse` makes it give none.
struct RecordingFactory {
    std::vector<std::string> calls;
    bool refuse = false;

    // The returned factory captures `this`, so the RecordingFactory must outlive every pool given
    // its factory.
    ReceiverPool::Factory factory()
    {
        return [this](const std::string& key) -> std::shared_ptr<ReceiverPool::Receiver> {
            calls.push_back(key);
            if (refuse)
                return nullptr;
            return std::make_shared<FakeReceiver>(key);
        };
    }
};

TEST(ReceiverPoolTest, SharesALiveReceiverAndMakesANewOneAfterRelease)
{
    RecordingFactory made;
    ReceiverPool pool([] { return true; }, made.factory());

    auto first = pool.receiver("Camera 1");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(pool.receiver("Camera 1"), first);
    EXPECT_EQ(made.calls, std::vector<std::string>{"Camera 1"});

    // The weak pointer expiring after `first.reset()` shows the pool itself held no strong
    // reference.
    std::weak_ptr<ReceiverPool::Receiver> gone = first;
    first.reset();
    ASSERT_TRUE(gone.expired());
    auto second = pool.receiver("Camera 1");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(made.calls, (std::vector<std::string>{"Camera 1", "Camera 1"}));
    // The new receiver takes the dead entry's place, so the table still has one entry.
    EXPECT_EQ(pool.entryCount(), 1u);
}

TEST(ReceiverPoolTest, GivesNoneWithoutCallingTheFactory)
{
    RecordingFactory made;
    bool available = false;
    ReceiverPool pool([&] { return available; }, made.factory());

    EXPECT_EQ(pool.receiver("Camera 1"), nullptr);
    available = true;
    // An empty key yields none even while the predicate says available.
    EXPECT_EQ(pool.receiver(""), nullptr);
    EXPECT_TRUE(made.calls.empty());
    EXPECT_EQ(pool.entryCount(), 0u);
}

TEST(ReceiverPoolTest, AFactoryThatGivesNoneLeavesTheTableAsItWas)
{
    RecordingFactory made;
    ReceiverPool pool([] { return true; }, made.factory());
    auto held = pool.receiver("A");
    { auto dropped = pool.receiver("B"); }
    ASSERT_EQ(pool.entryCount(), 2u);

    made.refuse = true;
    EXPECT_EQ(pool.receiver("C"), nullptr);
    // The dead entry for B is not pruned by a failed creation.
    EXPECT_EQ(pool.entryCount(), 2u);
    EXPECT_EQ(pool.receiver("A"), held);
}

TEST(ReceiverPoolTest, DeadEntriesArePrunedAtTheNextCreation)
{
    RecordingFactory made;
    ReceiverPool pool([] { return true; }, made.factory());
    auto kept = pool.receiver("A");
    { auto b = pool.receiver("B"); auto c = pool.receiver("C"); }
    ASSERT_EQ(pool.entryCount(), 3u);

    // A lookup of a live entry changes nothing.
    EXPECT_EQ(pool.receiver("A"), kept);
    EXPECT_EQ(pool.entryCount(), 3u);

    // Creating D prunes the dead B and C before adding D: three entries become two, A and D.
    auto d = pool.receiver("D");
    EXPECT_EQ(pool.entryCount(), 2u);
    EXPECT_EQ(pool.receiver("A"), kept);
    EXPECT_EQ(pool.receiver("D"), d);
}

TEST(ReceiverPoolTest, NetworkPoolsFollowTheirDiscoveryStatusAndKeys)
{
    RecordingFactory ndiMade;
    RecordingFactory omtMade;
    NDIReceiverPool ndi(std::make_shared<NDISourceDiscovery>(NDIRuntimeStatus::available()), ndiMade.factory());
    OMTReceiverPool omt(std::make_shared<OMTSourceDiscovery>(OMTRuntimeStatus::available()), omtMade.factory());

    auto camera = ndi.receiverFor("HOST (Camera)");
    auto stage = omt.receiverForAddress("omt://10.0.0.2:6400");
    ASSERT_NE(camera, nullptr);
    ASSERT_NE(stage, nullptr);
    EXPECT_EQ(static_cast<FakeReceiver&>(*camera).key, "HOST (Camera)");
    EXPECT_EQ(static_cast<FakeReceiver&>(*stage).key, "omt://10.0.0.2:6400");
    EXPECT_EQ(ndi.receiverFor("HOST (Camera)"), camera);

    NDIReceiverPool ndiOff(std::make_shared<NDISourceDiscovery>(NDIRuntimeStatus::unavailable("no runtime")),
                           ndiMade.factory());
    OMTReceiverPool omtOff(std::make_shared<OMTSourceDiscovery>(OMTRuntimeStatus::unavailable("no runtime")),
                           omtMade.factory());
    EXPECT_EQ(ndiOff.receiverFor("HOST (Camera)"), nullptr);
    EXPECT_EQ(omtOff.receiverForAddress("omt://10.0.0.2:6400"), nullptr);
    // The unavailable pools never call their factories. Each count stays at the single call made
    // by the available pool.
    EXPECT_EQ(ndiMade.calls.size(), 1u);
    EXPECT_EQ(omtMade.calls.size(), 1u);
}

}  // namespace
}  // namespace kel::streams
