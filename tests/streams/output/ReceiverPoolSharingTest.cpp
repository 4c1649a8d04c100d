// The central state's receiver pool over the real factory and the test
// runtime: one receiver per source, kept only while somebody holds it.
#include "TapFixture.h"
#include "platform/DeferredRelease.h"
#include "streams/NDIReceiver.h"
#include "streams/NDIReceiverFactory.h"
#include "streams/bridge/NdiBridge.h"
#include "streams/model/NDIReceiverPool.h"
#include "streams/model/NDISourceDiscovery.h"

#include <future>

namespace kel::streams {
namespace {

class ReceiverPoolSharing : public test::OkBundle {
protected:
    void SetUp() override
    {
        OkBundle::SetUp();
        ASSERT_TRUE(ndi_bridge_load(test::bundleRuntimePath("libndi.so").c_str())) << ndi_bridge_status();
    }
    std::int64_t created() { return ndi().ndiCount("receivers_created"); }
    std::int64_t destroyed() { return ndi().ndiCount("receivers_destroyed"); }
};

std::string labelOf(const std::shared_ptr<ReceiverPool::Receiver>& receiver)
{
    return dynamic_cast<NDIReceiver&>(*receiver).captureQueueLabel();
}

TEST_F(ReceiverPoolSharing, OneReceiverPerSourceUntilItsLastHolderLetsGo)
{
    NDIReceiverPool pool(std::make_shared<NDISourceDiscovery>(NDIRuntimeStatus::available()), NDIReceiverFactory());
    auto first = pool.receiverFor("CAM");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(pool.receiverFor("CAM"), first);
    EXPECT_EQ(created(), 1);
    const std::string firstLabel = labelOf(first);

    // The last holder hands it to the release queue, held shut here: the
    // receiver goes there, not on the thread that let go nor on its own.
    auto deferredRelease = std::make_shared<DeferredRelease>();
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();
    deferredRelease->release(std::shared_ptr<const void>(new int(0), [opened](const int* blocker) {
        opened.wait();
        delete blocker;
    }));
    deferredRelease->release(std::exchange(first, nullptr));
    EXPECT_EQ(destroyed(), 0);
    open.set_value();
    deferredRelease->shutdown();
    EXPECT_EQ(destroyed(), 1);

    auto second = pool.receiverFor("CAM");
    ASSERT_NE(second, nullptr);
    EXPECT_NE(labelOf(second), firstLabel);
    EXPECT_EQ(created(), 2);
    EXPECT_EQ(pool.pool().entryCount(), 1u);  // the dead entry is gone

    EXPECT_EQ(pool.receiverFor(""), nullptr);
    NDIReceiverPool unavailable(std::make_shared<NDISourceDiscovery>(NDIRuntimeStatus::unavailable("none")),
                                NDIReceiverFactory());
    EXPECT_EQ(unavailable.receiverFor("CAM"), nullptr);
    EXPECT_EQ(created(), 2);
}

}  // namespace
}  // namespace kel::streams
