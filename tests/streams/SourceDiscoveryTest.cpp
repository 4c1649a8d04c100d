#include "streams/model/NDISourceDiscovery.h"
#include "streams/model/OMTSourceDiscovery.h"

#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <thread>

namespace kel::streams {
namespace {

TEST(SourceDiscoveryTest, LooksUpTheCurrentListByExactText)
{
    NDISourceDiscovery ndi(NDIRuntimeStatus::available());
    EXPECT_FALSE(ndi.containsSource("A"));
    EXPECT_FALSE(ndi.containsSource(""));
    ndi.sources().set({{"HOST (A)", std::nullopt}, {"HOST (B)", "10.0.0.3:5961"}});
    EXPECT_TRUE(ndi.containsSource("HOST (B)"));
    EXPECT_FALSE(ndi.containsSource("host (b)"));
    EXPECT_FALSE(ndi.containsSource("HOST (B) "));
    EXPECT_EQ(ndi.descriptor("HOST (B)"), (NDISourceDescriptor{"HOST (B)", "10.0.0.3:5961"}));
    EXPECT_EQ(ndi.descriptor("HOST (C)"), std::nullopt);

    OMTSourceDiscovery omt(OMTRuntimeStatus::available());
    omt.sources().set({{"omt://a:1", "A"}, {"omt://b:2", "B"}});
    EXPECT_TRUE(omt.containsSource("omt://a:1"));
    EXPECT_FALSE(omt.containsSource("A"));  // the name is not the key
    EXPECT_EQ(omt.descriptor("omt://b:2"), (OMTSourceDescriptor{"omt://b:2", "B"}));
    EXPECT_EQ(omt.descriptor("omt://c:3"), std::nullopt);
}

TEST(SourceDiscoveryTest, RuntimeStatusCarriesItsText)
{
    EXPECT_TRUE(NetworkRuntimeStatus::available().isAvailable());
    EXPECT_EQ(NetworkRuntimeStatus::available().statusText(), "");
    const auto off = NetworkRuntimeStatus::unavailable("gone");
    EXPECT_FALSE(off.isAvailable());
    EXPECT_EQ(off.statusText(), "gone");
    EXPECT_NE(off, NetworkRuntimeStatus::available());
    EXPECT_EQ(off, NetworkRuntimeStatus::unavailable("gone"));
}

template <typename Discovery>
void expectOneSharedInstance(const std::string& text)
{
    std::latch start(2);
    auto ask = [&] {
        start.arrive_and_wait();
        return Discovery::shared();
    };
    auto a = std::async(std::launch::async, ask);
    auto b = std::async(std::launch::async, ask);
    const auto first = a.get();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, b.get());
    EXPECT_EQ(first, Discovery::shared());
    EXPECT_FALSE(first->runtimeStatus().isAvailable());
    EXPECT_EQ(first->runtimeStatus().statusText(), text);
}

TEST(SourceDiscoveryTest, SharedInstanceIsMadeOnceAndReportsNoRuntime)
{
    expectOneSharedInstance<NDISourceDiscovery>("The NDI runtime is not supported by this build yet.");
    expectOneSharedInstance<OMTSourceDiscovery>("The OMT runtime is not supported by this build yet.");
}

}  // namespace
}  // namespace kel::streams
