/*
 * Exercises RemoteInputCoordinator, which turns the sACN preferences into SACNInputConfiguration
 * values for an input adapter and drives a diagnostics receiver over a list of target universes.
 * After each applied configuration it schedules one retry two seconds later. It also posts
 * incoming value batches and diagnostics packets to an executor instead of handling them inline.
 * Fakes record each apply, stop, diagnostics call and state batch, and the manual timer and
 * executor let tests step time and run posted tasks by hand. SetUp builds the coordinator, so
 * every test begins after the construction apply with one retry pending.
 */
#include "remote/RemoteInputCoordinator.h"

#include "preferences/AppPreferences.h"
#include "platform/MainExecutor.h"
#include "platform/MemoryUserDefaults.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace kel::remote {
namespace {

using Batch = std::vector<RemoteControlValueUpdate>;

// Keeps the value callback so a test can invoke it the way a real adapter would, and records each
// configuration applied and each stop.
class FakeAdapter final : public RemoteInputAdapting {
public:
    void setOnValueUpdates(ValueUpdatesCallback callback) override { m_callback = std::move(callback); }
    ValueUpdatesCallback onValueUpdates() const override { return m_callback; }
    void apply(const SACNInputConfiguration& configuration) override { applied.push_back(configuration); }
    void stop() override { ++stops; }

    std::vector<SACNInputConfiguration> applied;
    int stops = 0;

private:
    ValueUpdatesCallback m_callback;
};

// Records every call as a line, in order.
class FakeDiagnosticsReceiver final : public SACNUniverseDiagnosticsReceiving {
public:
    // Joins the universes into one text line so both the order and the values the coordinator
    // sends can be compared directly.
    void setTargetUniverses(std::vector<uint16_t> universes) override
    {
        std::string line = "targets";
        for (const uint16_t universe : universes)
            line += " " + std::to_string(universe);
        calls.push_back(line);
    }
    void start() override { calls.push_back("start"); }
    void stop() override { calls.push_back("stop"); }
    void setOnMergedData(MergedDataCallback callback) override { onMergedData = std::move(callback); }
    void shutdown() override { calls.push_back("shutdown"); }

    // Returns the calls so far and empties the record, so each check sees only what happened since
    // the last take.
    std::vector<std::string> takeCalls() { return std::exchange(calls, {}); }

    std::vector<std::string> calls;
    MergedDataCallback onMergedData;
};

class FakeState final : public RemoteControlApplying {
public:
    void applyRemoteUpdates(const Batch& updates) override { batches.push_back(updates); }
    std::vector<Batch> batches;
};

class CoordinatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RemoteInputCoordinator::Dependencies dependencies;
        // The factory hands out the fixture's shared fake, so its calls stay visible after the
        // coordinator takes ownership.
        dependencies.makeDiagnosticsReceiver = [this] { return diagnostics; };
        // A fixed clock lets lastPacketDate be compared for exact equality.
        dependencies.now = [this] { return now; };
        coordinator = std::make_unique<RemoteInputCoordinator>(preferences, state, adapter, executor, timer,
                                                               dependencies);
    }

    static SACNInputConfiguration enabledAt(int startAddress)
    {
        SACNInputConfiguration configuration;
        configuration.isEnabled = true;  // the preferences' default
        configuration.startAddress = startAddress;
        return configuration;
    }

    MemoryUserDefaults defaults;
    preferences::AppPreferences preferences{defaults};
    std::shared_ptr<FakeState> state = std::make_shared<FakeState>();
    std::shared_ptr<FakeAdapter> adapter = std::make_shared<FakeAdapter>();
    std::shared_ptr<FakeDiagnosticsReceiver> diagnostics = std::make_shared<FakeDiagnosticsReceiver>();
    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
    ManualMainTimer timer;
    std::chrono::system_clock::time_point now{std::chrono::seconds(1'700'000'000)};
    // Declared last, the coordinator is destroyed first, before the preferences, store and fakes
    // it refers to.
    std::unique_ptr<RemoteInputCoordinator> coordinator;
};

// Construction applies once and arms one timer. At 1999 ms nothing has run, and at exactly 2000 ms
// the retry applies the same configuration a second time.
TEST_F(CoordinatorTest, ConstructionAppliesThePreferencesOnceAndRetriesOnceTwoSecondsLater)
{
    ASSERT_EQ(adapter->applied.size(), 1u);
    EXPECT_EQ(adapter->applied[0], enabledAt(1));
    // Start universe 1 gives diagnostics targets 1 through 5, which are set before the receiver is
    // started.
    EXPECT_EQ(diagnostics->takeCalls(), (std::vector<std::string>{"targets 1 2 3 4 5", "start"}));
    EXPECT_EQ(timer.pendingCount(), 1u);

    timer.advance(1999ms);
    EXPECT_EQ(adapter->applied.size(), 1u);
    timer.advance(1ms);
    ASSERT_EQ(adapter->applied.size(), 2u);
    EXPECT_EQ(adapter->applied[1], enabledAt(1));
    // The retry touches nothing else and schedules nothing further.
    EXPECT_TRUE(diagnostics->takeCalls().empty());
    EXPECT_EQ(timer.pendingCount(), 0u);
    EXPECT_EQ(adapter->stops, 0);
}

// A changed preference applies one new configuration, retargets and restarts the diagnostics, and
// replaces the pending retry with one timed from the change.
TEST_F(CoordinatorTest, AChangedPreferenceAppliesOneNewConfigurationAndReschedulesTheRetry)
{
    diagnostics->takeCalls();
    preferences.sacnStartAddress.set(2);
    ASSERT_EQ(adapter->applied.size(), 2u);
    EXPECT_EQ(adapter->applied[1], enabledAt(2));
    // The diagnostics get their (unchanged) targets again, which restarts them.
    EXPECT_EQ(diagnostics->takeCalls(), (std::vector<std::string>{"targets 1 2 3 4 5", "start"}));
    EXPECT_EQ(timer.pendingCount(), 1u);

    // The same value again makes no configuration.
    preferences.sacnStartAddress.set(2);
    // sacnEnabled is already true, so, like the repeated address, it applies nothing.
    preferences.sacnEnabled.set(true);
    EXPECT_EQ(adapter->applied.size(), 2u);
    EXPECT_TRUE(diagnostics->takeCalls().empty());

    // The retry scheduled by the change fires 2000 ms after it and applies the address-2
    // configuration again.
    timer.advance(2000ms);
    ASSERT_EQ(adapter->applied.size(), 3u);
    EXPECT_EQ(adapter->applied[2], enabledAt(2));
}

// Disabling applies a disabled configuration, retargets and then stops the diagnostics, and
// cancels the retry. Enabling again applies, restarts and schedules a fresh retry.
TEST_F(CoordinatorTest, DisablingStopsEverythingWithoutRetryAndEnablingStartsAgain)
{
    diagnostics->takeCalls();
    preferences.sacnEnabled.set(false);
    ASSERT_EQ(adapter->applied.size(), 2u);
    EXPECT_FALSE(adapter->applied[1].isEnabled);
    EXPECT_EQ(diagnostics->takeCalls(), (std::vector<std::string>{"targets 1 2 3 4 5", "stop"}));
    timer.advance(3000ms);
    EXPECT_EQ(adapter->applied.size(), 2u);  // the startup retry was cancelled

    preferences.sacnEnabled.set(true);
    ASSERT_EQ(adapter->applied.size(), 3u);
    EXPECT_EQ(adapter->applied[2], enabledAt(1));
    EXPECT_EQ(diagnostics->takeCalls(), (std::vector<std::string>{"targets 1 2 3 4 5", "start"}));
    timer.advance(2000ms);
    EXPECT_EQ(adapter->applied.size(), 4u);
}

// Address 2 is set at t=0, with its retry due at 2000, and address 3 at t=1000, due at 3000. At
// 2000 nothing runs because the newer change replaced the older retry. At 3000 the address-3 retry
// runs, and no further retry follows.
TEST_F(CoordinatorTest, OnlyTheRetryOfTheLastConfigurationRuns)
{
    preferences.sacnStartAddress.set(2);
    timer.advance(1000ms);
    preferences.sacnStartAddress.set(3);
    timer.advance(1000ms);  // when the retry of address 2 was due
    ASSERT_EQ(adapter->applied.size(), 3u);
    timer.advance(1000ms);
    ASSERT_EQ(adapter->applied.size(), 4u);
    EXPECT_EQ(adapter->applied[3], enabledAt(3));
    timer.advance(10s);
    EXPECT_EQ(adapter->applied.size(), 4u);
}

TEST_F(CoordinatorTest, PersonalityModeUniverseAndSmoothingReachTheConfiguration)
{
    diagnostics->takeCalls();
    preferences.sacnMode.set(SACNMode::multiUniverse);
    preferences.sacnStartUniverse.set(10);
    preferences.dmxPersonality.set(DMXPersonality::extended16bit);
    preferences.sacnSmoothing.set(true);
    // One apply at construction plus one for each of the four changes gives five, and the last
    // configuration carries all four values.
    ASSERT_EQ(adapter->applied.size(), 5u);
    SACNInputConfiguration expected = enabledAt(1);
    expected.mode = SACNMode::multiUniverse;
    expected.startUniverse = 10;
    expected.personality = DMXPersonality::extended16bit;
    expected.smoothing = true;
    EXPECT_EQ(adapter->applied.back(), expected);
    // calls ends with the targets line and then "start", so the second-to-last entry is the
    // targets for start universe 10.
    EXPECT_EQ(diagnostics->calls.at(diagnostics->calls.size() - 2), "targets 1 10 11 12 13 14");
}

// Every argument passes through unchanged except the start universe, which is clamped into
// 0..65535: 70000 gives 65535 and -5 gives 0.
TEST(RemoteInputCoordinatorTest, MakeConfigurationClampsOnlyTheStartUniverse)
{
    const std::pair<int, uint16_t> universes[] = {{70000, 65535}, {-5, 0}, {65535, 65535}, {0, 0}, {999, 999}};
    for (const auto& [given, expected] : universes) {
        const auto configuration = RemoteInputCoordinator::makeConfiguration(
            false, SACNMode::multiUniverse, given, 300, DMXPersonality::intensity16bit, true);
        EXPECT_EQ(configuration.startUniverse, expected) << given;
        EXPECT_FALSE(configuration.isEnabled);
        EXPECT_EQ(configuration.mode, SACNMode::multiUniverse);
        EXPECT_EQ(configuration.startAddress, 300);
        EXPECT_EQ(configuration.personality, DMXPersonality::intensity16bit);
        EXPECT_TRUE(configuration.smoothing);
    }
}

TEST(RemoteInputCoordinatorTest, DiagnosticsUniverses)
{
    const std::pair<uint16_t, std::vector<uint16_t>> cases[] = {
        {1, {1, 2, 3, 4, 5}},     {10, {1, 10, 11, 12, 13, 14}}, {63998, {1, 63998, 63999}},
        {0, {1, 2, 3, 4}},        {65535, {1}},
    };
    for (const auto& [start, expected] : cases)
        EXPECT_EQ(RemoteInputCoordinator::diagnosticsUniverses(start), expected) << start;
}

// Batches and diagnostics packets are posted to the executor rather than handled inline. A task
// whose target is gone when it runs, whether the state or the coordinator's diagnostics store,
// still runs (drain reports one task) without reaching it.
TEST_F(CoordinatorTest, BatchesAndPacketsReachTheMainThreadWhileTheirTargetsLive)
{
    const Batch batch{{{1, 1}, 200}, {{0, 1}, 255}};
    adapter->onValueUpdates()(batch);
    EXPECT_TRUE(state->batches.empty());  // only posted
    executor->drain();
    ASSERT_EQ(state->batches.size(), 1u);
    EXPECT_EQ(state->batches[0], batch);

    adapter->onValueUpdates()(batch);
    state.reset();  // the central state goes before the task runs
    EXPECT_EQ(executor->drain(), 1u);

    // Posting 24 levels of 9 for universe 7 leaves the packet count at 0 until the executor
    // drains. Afterwards index 23 is the last stored level.
    diagnostics->onMergedData(7, std::vector<uint8_t>(24, 9));
    EXPECT_EQ(coordinator->diagnosticsStore().packetCount.get(), 0u);
    executor->drain();
    auto& store = coordinator->diagnosticsStore();
    EXPECT_EQ(store.packetCount.get(), 1u);
    EXPECT_EQ(store.universeLevels.get().at(7)[23], 9);
    EXPECT_EQ(store.lastPacketDate.get(), now);

    diagnostics->onMergedData(7, std::vector<uint8_t>(24, 9));
    // Destroying the coordinator takes its diagnostics store with it, and the queued packet task
    // must still run without touching that store.
    coordinator.reset();  // the store goes with it
    EXPECT_EQ(executor->drain(), 1u);
}

// shutdown stops the adapter once, stops the diagnostics and then shuts them down, and cancels the
// retry. After it, a changed preference applies nothing, and a second shutdown or destruction
// makes no further call.
TEST_F(CoordinatorTest, ShutdownCancelsTheRetryAndStopsBothAndLaterChangesDoNothing)
{
    diagnostics->takeCalls();
    coordinator->shutdown();
    EXPECT_EQ(adapter->stops, 1);
    EXPECT_EQ(diagnostics->takeCalls(), (std::vector<std::string>{"stop", "shutdown"}));
    timer.advance(5s);
    EXPECT_EQ(adapter->applied.size(), 1u);

    preferences.sacnStartAddress.set(5);
    coordinator->shutdown();
    coordinator.reset();
    EXPECT_EQ(adapter->applied.size(), 1u);
    EXPECT_EQ(adapter->stops, 1);
    EXPECT_TRUE(diagnostics->calls.empty());
}

}  // namespace
}  // namespace kel::remote
