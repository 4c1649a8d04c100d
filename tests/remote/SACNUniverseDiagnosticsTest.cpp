/*
 * Tests the sACN diagnostics receiver and the store that records its merged level reports. The
 * fixture gives the receiver a factory that builds a FakeReceiver for each universe it is asked
 * for and keeps every fake in `receivers`, so a test can count restarts by counting fakes. The
 * factory returns null for universes outside 1 to 63999. liveUniverses lists the fakes that were
 * started and not yet stopped, in the order they were made. TearDown calls shutdown so no receiver
 * outlives its test. The store tests inject a clock and subscribe to the store's published values
 * to count how often each one is published.
 */
#include "remote/SACNUniverseDiagnosticsReceiver.h"
#include "remote/SACNUniverseDiagnosticsStore.h"

#include "platform/SerialQueue.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kel::remote {
namespace {

// Stands in for one universe receiver. It keeps the settings it was built with and whether start
// and stop were called, and it stores the delegate it is given.
class FakeReceiver final : public sacn::UniverseReceiver {
public:
    FakeReceiver(sacn::ReceiverSettings settings, bool failsToStart)
        : settings(std::move(settings))
        , failsToStart(failsToStart)
    {
    }
    void setDelegate(std::weak_ptr<sacn::ReceiverDelegate> d) override { delegate = std::move(d); }
    std::error_code start() override
    {
        // A failing fake never sets `started`, so liveUniverses leaves it out even though it is
        // still in `receivers`.
        if (failsToStart)
            return std::make_error_code(std::errc::address_in_use);
        started = true;
        return {};
    }
    std::error_code updateInterfaces(const std::set<std::string>&) override { return {}; }
    void stop() override { stopped = true; }

    sacn::ReceiverSettings settings;
    bool failsToStart;
    // Kept as a weak_ptr, as it is handed over; the first test locks it and compares it with the
    // diagnostics receiver.
    std::weak_ptr<sacn::ReceiverDelegate> delegate;
    bool started = false;
    bool stopped = false;
};

class DiagnosticsReceiverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        receiver = std::make_shared<SACNUniverseDiagnosticsReceiver>(
            [this](const sacn::ReceiverSettings& settings) -> std::shared_ptr<sacn::UniverseReceiver> {
                // The real receiver refuses these universes.
                if (settings.universe < 1 || settings.universe > 63999)
                    return nullptr;
                // The default failingUniverse of 0 never matches a made fake, because universe 0
                // is refused above, so no fake fails unless a test sets it.
                auto made = std::make_shared<FakeReceiver>(settings, settings.universe == failingUniverse);
                receivers.push_back(made);
                return made;
            });
    }
    void TearDown() override { receiver->shutdown(); }

    // Started-and-not-stopped fakes only; fakes that failed to start or were replaced by a restart
    // are skipped.
    std::vector<uint16_t> liveUniverses() const
    {
        std::vector<uint16_t> universes;
        for (const auto& made : receivers)
            if (made->started && !made->stopped)
                universes.push_back(made->settings.universe);
        return universes;
    }

    uint16_t failingUniverse = 0;
    std::vector<std::shared_ptr<FakeReceiver>> receivers;
    std::shared_ptr<SACNUniverseDiagnosticsReceiver> receiver;
};

TEST_F(DiagnosticsReceiverTest, StartsOneReceiverPerTargetWithItsOwnSettings)
{
    // Before any targets are set the list is {1}, and setting an empty list leaves it at {1}.
    EXPECT_EQ(receiver->targetUniverses(), std::vector<uint16_t>{1});
    receiver->setTargetUniverses({});
    EXPECT_EQ(receiver->targetUniverses(), std::vector<uint16_t>{1});
    EXPECT_TRUE(receivers.empty());  // nothing starts before start()

    receiver->start();
    ASSERT_EQ(receivers.size(), 1u);
    const auto& settings = receivers[0]->settings;
    EXPECT_EQ(settings.universe, 1);
    EXPECT_EQ(settings.ipMode, sacn::IpMode::ipv4);
    EXPECT_TRUE(settings.interfaces.empty());
    EXPECT_EQ(settings.sourceLimit, 4u);
    EXPECT_TRUE(settings.filterPreview);
    EXPECT_TRUE(settings.filteredSources.empty());
    // The delegate queue the receiver passes in is checked by its label only.
    ASSERT_NE(settings.deliveryQueue, nullptr);
    EXPECT_EQ(settings.deliveryQueue->label(), "kel.remote.sacn.diagnostics.delegate");
    // The diagnostics receiver registers itself as each fake's delegate.
    EXPECT_EQ(receivers[0]->delegate.lock(), receiver);
    EXPECT_TRUE(receiver->isRunning());
}

TEST_F(DiagnosticsReceiverTest, NewTargetsRestartEveryReceiverWhileRunningOnly)
{
    receiver->setTargetUniverses({1, 10, 11});
    EXPECT_TRUE(receivers.empty());
    receiver->start();
    // A second start while running makes no new fakes: there are still three afterwards.
    receiver->start();  // already running
    EXPECT_EQ(liveUniverses(), (std::vector<uint16_t>{1, 10, 11}));
    ASSERT_EQ(receivers.size(), 3u);

    // Even an unchanged list stops all three running fakes and makes three new ones, so six fakes
    // exist and the first three are stopped.
    receiver->setTargetUniverses({1, 10, 11});  // the same list still restarts
    ASSERT_EQ(receivers.size(), 6u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_TRUE(receivers[i]->stopped);
    EXPECT_EQ(liveUniverses(), (std::vector<uint16_t>{1, 10, 11}));

    receiver->stop();
    EXPECT_FALSE(receiver->isRunning());
    EXPECT_TRUE(liveUniverses().empty());
    // While stopped, new targets are only stored: no fake is made, so the count stays at six.
    receiver->setTargetUniverses({1, 2});
    EXPECT_EQ(receivers.size(), 6u);
}

TEST_F(DiagnosticsReceiverTest, AUniverseThatCannotBeMadeOrStartedIsSkipped)
{
    failingUniverse = 3;
    // Universes 0 and 64000 are refused by the factory, so only 1, 3 and 4 are made. Universe 3 is
    // made but fails to start, so receivers[1] is that fake.
    receiver->setTargetUniverses({0, 1, 3, 4, 64000});
    receiver->start();
    EXPECT_EQ(liveUniverses(), (std::vector<uint16_t>{1, 4}));
    ASSERT_EQ(receivers.size(), 3u);
    EXPECT_TRUE(receivers[1]->stopped);  // the one that failed to start
}

TEST_F(DiagnosticsReceiverTest, PacketsGoToTheCallbackAndShutdownJoinsTheQueue)
{
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> reports;
    receiver->setOnMergedData(
        [&reports](uint16_t universe, const std::vector<uint8_t>& levels) { reports.emplace_back(universe, levels); });
    receiver->start();
    sacn::MergedData data;
    data.universe = 1;
    data.levels = {1, 2, 3};
    // Calling the delegate method directly reaches the callback before it returns, so one report
    // is already there on the next line.
    receiver->receiverMergedData(data);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first, 1);
    EXPECT_EQ(reports[0].second, data.levels);

    receiver->shutdown();
    EXPECT_FALSE(receiver->isRunning());
    EXPECT_TRUE(receivers[0]->stopped);
    // After shutdown the delegate queue refuses new work, so post returns false.
    EXPECT_FALSE(receiver->delegateQueue()->post([] {}));
    receiver->shutdown();  // idempotent
}

// A 24-slot report holds the values 1 to 24, and the store reads its slots 25 to 512 as 0. A
// 600-slot report keeps the value 8 at index 511, the 512th slot. Both reports add to packetCount.
TEST(SACNUniverseDiagnosticsStoreTest, LevelsAreNormalisedToFiveHundredTwelve)
{
    SACNUniverseDiagnosticsStore store;
    std::vector<uint8_t> shortReport(24);
    for (std::size_t i = 0; i < shortReport.size(); ++i)
        shortReport[i] = static_cast<uint8_t>(i + 1);
    std::vector<uint8_t> longReport(600, 7);
    longReport[511] = 8;
    longReport[512] = 9;
    store.record(1, shortReport);
    store.record(2, longReport);

    // universeLevels holds one level array per universe number.
    const auto& one = store.universeLevels.get().at(1);
    for (std::size_t i = 0; i < 512; ++i)
        EXPECT_EQ(one[i], i < 24 ? i + 1 : 0) << i;
    const auto& two = store.universeLevels.get().at(2);
    EXPECT_EQ(two[0], 7);
    EXPECT_EQ(two[511], 8);
    EXPECT_EQ(store.packetCount.get(), 2u);
}

// The injected clock hands out 100 s and then 101 s. times.at throws on a third reading, so the
// test also checks that each report reads the clock exactly once.
TEST(SACNUniverseDiagnosticsStoreTest, AnIdenticalReportIsCountedButNotPublishedAgain)
{
    using std::chrono::system_clock;
    std::vector<system_clock::time_point> times{system_clock::time_point(std::chrono::seconds(100)),
                                                system_clock::time_point(std::chrono::seconds(101))};
    std::size_t reads = 0;
    SACNUniverseDiagnosticsStore store([&] { return times.at(reads++); });
    // Each subscription fires once at once with the current value, so the counters start at -1 to
    // leave that call out.
    int levelPublications = -1;  // the value at subscription counts as none
    int datePublications = -1;
    std::vector<uint64_t> counts;
    auto levelSubscription = store.universeLevels.subscribe([&](const auto&) { ++levelPublications; });
    auto dateSubscription = store.lastPacketDate.subscribe([&](const auto&) { ++datePublications; });
    auto countSubscription = store.packetCount.subscribe([&](uint64_t count) { counts.push_back(count); });

    const std::vector<uint8_t> levels(512, 42);
    store.record(5, levels);
    store.record(5, levels);

    // The second report repeats the same levels for the same universe, so the levels are published
    // only once.
    EXPECT_EQ(levelPublications, 1);
    // The count is 0 at subscription, then 1 and 2: the repeated report is still counted.
    EXPECT_EQ(counts, (std::vector<uint64_t>{0, 1, 2}));
    // The date is published for both reports, and it ends at the second clock reading.
    EXPECT_EQ(datePublications, 2);
    EXPECT_EQ(store.lastPacketDate.get(), times[1]);
    EXPECT_EQ(reads, 2u);  // one clock reading per report
}

}  // namespace
}  // namespace kel::remote
