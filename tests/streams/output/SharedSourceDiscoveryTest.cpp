/*
 * Checks the shared source discovery objects. NDISourceDiscovery::shared and
 * OMTSourceDiscovery::shared build one instance even when two threads ask at once, and the NDI
 * runtime is loaded, initialized and its finder created once. Sources are published only through
 * the first caller's executor. stopShared destroys the finder once, and the last published lists
 * stay readable afterwards.
 */
#include "TapFixture.h"
#include "platform/MainExecutor.h"
#include "streams/model/NDISourceDiscovery.h"
#include "streams/model/OMTSourceDiscovery.h"
#include "support/UdpSender.h"

#include <QLocale>

#include <future>
#include <latch>

namespace kel::streams {
namespace {

using SharedSourceDiscovery = test::OkBundle;

// Both threads ask at the same moment; both get the one instance.
template <typename Discovery>
std::shared_ptr<Discovery> raceForShared(const std::shared_ptr<MainExecutor>& executor)
{
    // The latch holds both tasks until each has arrived, so the two shared calls start together.
    std::latch start(2);
    auto ask = [&] {
        start.arrive_and_wait();
        return Discovery::shared(executor);
    };
    auto a = std::async(std::launch::async, ask);
    auto b = std::async(std::launch::async, ask);
    auto first = a.get();
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(first, b.get());
    return first;
}

TEST_F(SharedSourceDiscovery, IsMadeOnceLoadsOnceAndPublishesThroughTheFirstExecutor)
{
    // Sets the default locale to C for this test; it is restored to the system one at the end.
    QLocale::setDefault(QLocale::c());
    const char* names[] = {"b", "A", ""};
    const char* urls[] = {"10.0.0.2:5961", nullptr, "x"};
    ndi().fn<decltype(fake_ndi_set_sources)>("fake_ndi_set_sources")(names, urls, 3);
    const char* addresses[] = {"h:6401", "h:6400 (Stage)"};
    omt().fn<decltype(fake_omt_set_addresses)>("fake_omt_set_addresses")(addresses, 2);

    auto executor = std::make_shared<ManualExecutor>();
    const auto ndiDiscovery = raceForShared<NDISourceDiscovery>(executor);
    const auto omtDiscovery = raceForShared<OMTSourceDiscovery>(executor);
    ASSERT_TRUE(ndiDiscovery && omtDiscovery);
    EXPECT_EQ(ndi().ndiCount("load_v5"), 1);
    EXPECT_EQ(ndi().ndiCount("initialize"), 1);
    EXPECT_EQ(ndi().ndiCount("finders_created"), 1);
    EXPECT_TRUE(ndiDiscovery->runtimeStatus().isAvailable());
    EXPECT_TRUE(omtDiscovery->runtimeStatus().isAvailable());

    // A later caller's executor is ignored.
    auto later = std::make_shared<ManualExecutor>();
    EXPECT_EQ(NDISourceDiscovery::shared(later), ndiDiscovery);
    EXPECT_EQ(OMTSourceDiscovery::shared(later), omtDiscovery);

    // Of the three NDI entries, the empty-named one is absent, A has no URL, b keeps its address,
    // and A comes first. Each OMT address gives a descriptor whose second field is the name in
    // parentheses, or the whole address when there is none.
    const std::vector<NDISourceDescriptor> ndiExpected{{"A", std::nullopt}, {"b", "10.0.0.2:5961"}};
    const std::vector<OMTSourceDescriptor> omtExpected{{"h:6401", "h:6401"}, {"h:6400 (Stage)", "Stage"}};
    // Discovery publishes asynchronously, so each poll drains the first executor before comparing.
    EXPECT_TRUE(test::waitUntil([&] {
        executor->drain();
        return ndiDiscovery->sources().get() == ndiExpected && omtDiscovery->sources().get() == omtExpected;
    }));
    // Nothing was ever posted to the later executor.
    EXPECT_EQ(later->pending(), 0u);

    NDISourceDiscovery::stopShared();
    OMTSourceDiscovery::stopShared();
    EXPECT_EQ(ndi().ndiCount("finders_destroyed"), 1);
    EXPECT_EQ(ndiDiscovery->sources().get(), ndiExpected);  // still readable
    NDISourceDiscovery::stopShared();  // idempotent
    EXPECT_EQ(ndi().ndiCount("finders_destroyed"), 1);
    QLocale::setDefault(QLocale::system());
}

}  // namespace
}  // namespace kel::streams
