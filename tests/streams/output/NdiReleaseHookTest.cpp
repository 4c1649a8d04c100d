#include "TapFixture.h"
#include "platform/DeferredRelease.h"
#include "streams/NdiReleaseHook.h"
#include "streams/bridge/NdiBridge.h"

#include <future>

namespace kel::streams {
namespace {

constexpr std::uint32_t kFourCCBgra = 0x41524742;

class NdiReleaseHook : public test::OkBundle {
protected:
    void SetUp() override
    {
        OkBundle::SetUp();
        ASSERT_TRUE(ndi_bridge_load(test::bundleRuntimePath("libndi.so").c_str())) << ndi_bridge_status();
    }
    void TearDown() override { ndi_bridge_set_release_hook(nullptr); }

    // A receiver whose creator has let go, kept alive by the one frame returned.
    std::shared_ptr<const PixelBuffer> frameOfReleasedReceiver()
    {
        NdiBridgeReceiver* receiver = ndi_bridge_receiver_create("S");
        EXPECT_NE(receiver, nullptr);
        FakeVideoSpec spec{kFourCCBgra, 8, 8, 0, 0, 0, 0x55, 0xAA, 0};
        ndi().fn<decltype(fake_ndi_push_video)>("fake_ndi_push_video")("S", &spec);
        auto buffer = ndi_bridge_receiver_capture(receiver, 1000);
        EXPECT_NE(buffer, nullptr);
        ndi_bridge_receiver_release(receiver);
        return buffer;
    }
    std::int64_t destroyed() { return ndi().ndiCount("receivers_destroyed"); }
};

TEST_F(NdiReleaseHook, TheLastFrameTearsTheReceiverDownOnTheReleaseQueue)
{
    auto deferredRelease = std::make_shared<DeferredRelease>();
    installNdiReleaseHook(deferredRelease);

    // Hold the release queue, so a teardown handed to it cannot have run yet.
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();
    deferredRelease->release(std::shared_ptr<const void>(new int(0), [opened](const int* blocker) {
        opened.wait();
        delete blocker;
    }));
    auto buffer = frameOfReleasedReceiver();
    buffer.reset();  // here: the test's own thread, standing in for the render thread
    EXPECT_EQ(destroyed(), 0);
    EXPECT_EQ(ndi().ndiCount("free_video"), 1);
    open.set_value();
    deferredRelease->shutdown();  // runs what is queued
    EXPECT_EQ(destroyed(), 1);

    // Shut down, then gone: the teardown runs in place.
    frameOfReleasedReceiver().reset();
    EXPECT_EQ(destroyed(), 2);
    deferredRelease.reset();
    frameOfReleasedReceiver().reset();
    EXPECT_EQ(destroyed(), 3);
    EXPECT_EQ(ndi().ndiCount("double_free"), 0);
}

}  // namespace
}  // namespace kel::streams
