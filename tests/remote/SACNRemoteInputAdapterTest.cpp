/*
 * Tests SACNRemoteInputAdapter, which turns an SACNInputConfiguration into one
 * sacn::UniverseReceiver per universe. It reduces merged DMX levels to sorted batches of changed
 * control values, can smooth 16-bit intensity, and follows interface changes through a path
 * monitor. The fixture injects a receiver factory that refuses universes outside 1..63999 and
 * records every receiver it makes, a settable interface list, and a fake monitor whose handler
 * tests call by hand. deliver() calls receiverMergedData directly on the test thread, so batches
 * arrive synchronously. The final test instead sends a real E1.31 packet over UDP through a
 * SocketHub.
 */
#include "remote/SACNRemoteInputAdapter.h"

#include "platform/LogCapture.h"
#include "platform/SerialQueue.h"
#include "platform/sacn/SocketHub.h"
#include "support/E131PacketBuilder.h"
#include "support/UdpSender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>

namespace kel::remote {
namespace {

using Batch = std::vector<RemoteControlValueUpdate>;

// Starts only when startError is empty, so a test can make every receiver fail. Stops and
// interface updates are recorded for later checks.
class FakeReceiver : public sacn::UniverseReceiver {
public:
    explicit FakeReceiver(sacn::ReceiverSettings settings, std::error_code startError)
        : settings(std::move(settings))
        , startError(startError)
    {
    }
    void setDelegate(std::weak_ptr<sacn::ReceiverDelegate> d) override { delegate = std::move(d); }
    std::error_code start() override
    {
        started = !startError;
        return startError;
    }
    std::error_code updateInterfaces(const std::set<std::string>& names) override
    {
        interfaceUpdates.push_back(names);
        return {};
    }
    void stop() override { stopped = true; }

    sacn::ReceiverSettings settings;
    std::error_code startError;
    std::weak_ptr<sacn::ReceiverDelegate> delegate;
    bool started = false;
    bool stopped = false;
    std::vector<std::set<std::string>> interfaceUpdates;
};

// Writes into a shared Record that outlives the monitor the adapter owns, so tests can count
// starts, see cancellation and fire the handler.
class FakePathMonitor : public netmon::InterfaceMonitoring {
public:
    struct Record {
        int starts = 0;
        bool cancelled = false;
        std::function<void()> handler;
    };
    explicit FakePathMonitor(std::shared_ptr<Record> record)
        : m_record(std::move(record))
    {
    }
    void start(std::shared_ptr<SerialQueue>, std::function<void()> handler) override
    {
        ++m_record->starts;
        m_record->handler = std::move(handler);
    }
    void cancel() override
    {
        m_record->cancelled = true;
        // Cancelling drops the handler, so a handler kept from before cancel is no longer
        // reachable through the record.
        m_record->handler = nullptr;
    }

private:
    std::shared_ptr<Record> m_record;
};

class AdapterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SACNRemoteInputAdapter::Dependencies dependencies;
        // Returns null for universes outside 1..63999. Only receivers actually made are recorded,
        // so receivers counts what the adapter received from the factory.
        dependencies.makeReceiver = [this](const sacn::ReceiverSettings& settings) -> std::shared_ptr<sacn::UniverseReceiver> {
            if (settings.universe < 1 || settings.universe > 63999)
                return nullptr;
            // Each receiver copies startError as it is at creation, so changing startError affects
            // only receivers made later.
            auto receiver = std::make_shared<FakeReceiver>(settings, startError);
            receivers.push_back(receiver);
            return receiver;
        };
        dependencies.listInterfaces = [this] { return interfaces; };
        dependencies.makePathMonitor = [this] { return std::make_unique<FakePathMonitor>(monitor); };
        adapter = std::make_shared<SACNRemoteInputAdapter>(queue, dependencies);
        // Batches are collected on whatever thread calls back, which is the test thread when
        // packets go through deliver().
        adapter->setOnValueUpdates([this](const Batch& batch) { batches.push_back(batch); });
    }

    // Shutting the adapter down in TearDown stops it before the fixture's fakes and queue are
    // destroyed.
    void TearDown() override { adapter->shutdown(); }

    static SACNInputConfiguration enabled(DMXPersonality personality = DMXPersonality::standard8bit,
                                          bool smoothing = false)
    {
        SACNInputConfiguration config;
        config.isEnabled = true;
        config.personality = personality;
        config.smoothing = smoothing;
        return config;
    }

    // What a receiver of universe 1 would deliver.
    void deliver(std::vector<uint8_t> levels, uint16_t universe = 1)
    {
        sacn::MergedData data;
        data.universe = universe;
        data.levels = std::move(levels);
        adapter->receiverMergedData(data);
    }

    // A receiver is live once it has started and has not been stopped. A failed start leaves
    // started false, so failed receivers never count.
    std::vector<std::shared_ptr<FakeReceiver>> live() const
    {
        std::vector<std::shared_ptr<FakeReceiver>> result;
        for (const auto& r : receivers) {
            if (r->started && !r->stopped)
                result.push_back(r);
        }
        return result;
    }

    std::shared_ptr<SerialQueue> queue = std::make_shared<SerialQueue>("kel.test.sacn.delegate");
    std::error_code startError;
    std::set<netmon::InterfaceEntry> interfaces = {{"eth0", 2}};
    std::shared_ptr<FakePathMonitor::Record> monitor = std::make_shared<FakePathMonitor::Record>();
    std::vector<std::shared_ptr<FakeReceiver>> receivers;
    std::vector<Batch> batches;
    std::shared_ptr<SACNRemoteInputAdapter> adapter;
};

// Single-universe mode makes one IPv4 receiver for universe 1 on the listed interface names. It
// has a source limit of 4, preview filtering, the fixture's queue for delivery and the adapter as
// its delegate. Switching to multi-universe from 63998 stops that receiver and leaves exactly two
// live, for 63998 and 63999.
TEST_F(AdapterTest, ReceiversAreMadeAsTheAdapterAsksForThem)
{
    adapter->apply(enabled());
    ASSERT_EQ(receivers.size(), 1u);
    const auto& settings = receivers[0]->settings;
    EXPECT_EQ(settings.universe, 1);
    EXPECT_EQ(settings.ipMode, sacn::IpMode::ipv4);
    EXPECT_EQ(settings.interfaces, std::set<std::string>{"eth0"});
    EXPECT_EQ(settings.sourceLimit, 4u);
    EXPECT_TRUE(settings.filterPreview);
    EXPECT_TRUE(settings.filteredSources.empty());
    EXPECT_EQ(settings.deliveryQueue, queue);
    EXPECT_EQ(receivers[0]->delegate.lock(), adapter);
    EXPECT_EQ(monitor->starts, 1);

    auto multi = enabled();
    multi.mode = SACNMode::multiUniverse;
    multi.startUniverse = 63998;
    adapter->apply(multi);
    EXPECT_TRUE(receivers[0]->stopped);
    ASSERT_EQ(live().size(), 2u);
    EXPECT_EQ(live()[0]->settings.universe, 63998);
    EXPECT_EQ(live()[1]->settings.universe, 63999);
    EXPECT_EQ(monitor->starts, 1);  // the path monitor starts once
}

// The first packet reports 97 updates, zeros included, since nothing was sent before. Applying an
// equal configuration keeps the receiver and its change filter, so the same packet sends nothing
// and a single changed level sends only its address.
TEST_F(AdapterTest, EqualConfigurationKeepsReceiversAndTheChangeFilter)
{
    adapter->apply(enabled());
    std::vector<uint8_t> levels(512, 0);
    levels[0] = 10;
    deliver(levels);
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].size(), 97u);

    adapter->apply(enabled());
    EXPECT_EQ(receivers.size(), 1u);
    EXPECT_FALSE(receivers[0]->stopped);
    deliver(levels);
    EXPECT_EQ(batches.size(), 1u);  // nothing changed

    levels[0] = 11;
    deliver(levels);
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[1], (Batch{{{0, 1}, 11}}));
}

// Toggling smoothing changes the configuration, so receivers restart and the change filter starts
// empty, and the same levels produce the same full batch again.
TEST_F(AdapterTest, TogglingSmoothingRestartsAndDeliversAgain)
{
    adapter->apply(enabled());
    const std::vector<uint8_t> levels(512, 3);
    deliver(levels);
    adapter->apply(enabled(DMXPersonality::standard8bit, true));
    EXPECT_TRUE(receivers[0]->stopped);
    ASSERT_EQ(live().size(), 1u);
    deliver(levels);
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[1], batches[0]);
}

// Levels of i * 7 wrap modulo 256 to give varied values under the 16-bit personality. The batch
// must be ordered by address with no address repeated.
TEST_F(AdapterTest, BatchesAreSortedWithEachAddressOnce)
{
    adapter->apply(enabled(DMXPersonality::extended16bit));
    std::vector<uint8_t> levels(512);
    for (std::size_t i = 0; i < levels.size(); ++i)
        levels[i] = static_cast<uint8_t>(i * 7);
    deliver(levels);
    ASSERT_EQ(batches.size(), 1u);
    const Batch& batch = batches[0];
    EXPECT_EQ(batch.size(), 97u);
    EXPECT_TRUE(std::is_sorted(batch.begin(), batch.end(), [](const auto& a, const auto& b) {
        return a.address < b.address;
    }));
    EXPECT_EQ(std::adjacent_find(batch.begin(), batch.end(),
                                 [](const auto& a, const auto& b) { return a.address == b.address; }),
              batch.end());
}

// Only 16-bit intensity is smoothed. The first two packets pass raw, and from the third on the
// median of the last three is used, so 60000 among 1000s is replaced by 1000. A result equal to
// the last value sent produces no batch: in 100, 200, 300 the median is 200, so nothing new is
// sent.
TEST_F(AdapterTest, SmoothingTable)
{
    struct Case {
        const char* what;
        DMXPersonality personality;
        std::vector<uint16_t> packets;  // master intensity, one per packet
        std::vector<uint16_t> handedOut;
    };
    const std::vector<Case> cases = {
        {"8-bit is never smoothed", DMXPersonality::standard8bit, {100, 200, 100}, {100, 200, 100}},
        {"a spike never reaches a batch", DMXPersonality::intensity16bit, {1000, 1000, 60000, 1000}, {1000}},
        {"two values pass raw, the third is the median", DMXPersonality::intensity16bit, {100, 200, 300}, {100, 200}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Applying an empty configuration disables the adapter first, so each case starts with new
        // receivers, no smoothing history and an empty change filter.
        adapter->apply({});
        adapter->apply(enabled(c.personality, true));
        batches.clear();
        for (const uint16_t value : c.packets) {
            // 8-bit sends one level, while 16-bit sends the value as a coarse then a fine byte, so
            // 1000 becomes 3 and 232.
            if (c.personality == DMXPersonality::standard8bit)
                deliver({static_cast<uint8_t>(value)});
            else
                deliver({static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value & 0xFF)});
        }
        std::vector<uint16_t> handedOut;
        for (const auto& batch : batches) {
            ASSERT_EQ(batch.size(), 1u);
            EXPECT_EQ(batch[0].address, (CanonicalControlAddress{0, 1}));
            handedOut.push_back(batch[0].value);
        }
        EXPECT_EQ(handedOut, c.handedOut);
    }
}

// Packets handed in after disabling, as from a queue already holding them, must produce no batch.
TEST_F(AdapterTest, DisabledConfigurationIgnoresQueuedPackets)
{
    adapter->apply(enabled());
    adapter->apply({});
    EXPECT_TRUE(receivers[0]->stopped);
    deliver(std::vector<uint8_t>(512, 9));
    EXPECT_TRUE(batches.empty());
}

// Start universe 0 yields no receiver, and unlike a failed start, nothing is logged.
TEST_F(AdapterTest, ConfigurationWithoutUniversesMakesNoReceiversAndLogsNothing)
{
    LogCapture capture;
    auto config = enabled();
    config.startUniverse = 0;
    adapter->apply(config);
    EXPECT_TRUE(receivers.empty());
    EXPECT_TRUE(capture.lines().empty());
}

// When no receiver starts, all are stopped and one info line names the universes and the error.
// Applying the same configuration again makes fresh receivers rather than treating it as
// unchanged, and a successful start logs nothing more.
TEST_F(AdapterTest, WhenNoReceiverStartsItFallsBackToTheDefaultOnceLoggedAndTriesAgain)
{
    LogCapture capture;
    startError = std::make_error_code(std::errc::address_in_use);
    auto config = enabled();
    config.mode = SACNMode::multiUniverse;
    config.startUniverse = 63998;
    adapter->apply(config);
    EXPECT_EQ(receivers.size(), 2u);
    EXPECT_TRUE(std::all_of(receivers.begin(), receivers.end(), [](auto& r) { return r->stopped; }));
    const auto lines = capture.linesOf("SACNInput");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, spdlog::level::info);
    EXPECT_EQ(lines[0].text, "sACN input could not start for universes 63998, 63999: " +
                                 std::make_error_code(std::errc::address_in_use).message());
    // The SACNInput line is the only log line of any category.
    EXPECT_EQ(capture.lines().size(), 1u);

    startError = {};
    adapter->apply(config);
    EXPECT_EQ(receivers.size(), 4u);
    EXPECT_EQ(live().size(), 2u);
    EXPECT_EQ(capture.lines().size(), 1u);
}

// A factory that makes nothing is logged with a fixed cause instead of an error code. This adapter
// is separate from the fixture's, so TearDown does not reach it and it is shut down here.
TEST_F(AdapterTest, NoReceiverMadeIsLoggedWithItsCause)
{
    LogCapture capture;
    SACNRemoteInputAdapter::Dependencies dependencies;
    dependencies.makeReceiver = [](const sacn::ReceiverSettings&) { return nullptr; };
    dependencies.listInterfaces = [] { return std::set<netmon::InterfaceEntry>{}; };
    dependencies.makePathMonitor = [this] { return std::make_unique<FakePathMonitor>(monitor); };
    auto lonely = std::make_shared<SACNRemoteInputAdapter>(std::make_shared<SerialQueue>("kel.test.q"), dependencies);
    lonely->apply(enabled());
    const auto lines = capture.linesOf("SACNInput");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "sACN input could not start for universes 1: no receiver could be made");
    lonely->shutdown();
}

// Interfaces are compared by name and index. An unchanged set sends no update, a new interface
// sends the names, and the same name with a new index sends the names again. Once disabled, a
// change reaches no receiver.
TEST_F(AdapterTest, PathChangesReachTheReceiversByNameAndIndex)
{
    interfaces = {};
    adapter->apply(enabled());
    ASSERT_EQ(receivers.size(), 1u);
    EXPECT_TRUE(receivers[0]->settings.interfaces.empty());
    ASSERT_TRUE(monitor->handler);

    monitor->handler();  // nothing changed
    EXPECT_TRUE(receivers[0]->interfaceUpdates.empty());

    interfaces = {{"eth0", 2}};
    monitor->handler();
    ASSERT_EQ(receivers[0]->interfaceUpdates.size(), 1u);
    EXPECT_EQ(receivers[0]->interfaceUpdates[0], std::set<std::string>{"eth0"});

    interfaces = {{"eth0", 7}};  // made anew under the same name
    monitor->handler();
    ASSERT_EQ(receivers[0]->interfaceUpdates.size(), 2u);
    EXPECT_EQ(receivers[0]->interfaceUpdates[1], std::set<std::string>{"eth0"});

    adapter->apply({});
    interfaces = {{"eth1", 3}};
    monitor->handler();  // disabled: nothing to update
    EXPECT_EQ(receivers[0]->interfaceUpdates.size(), 2u);
}

// stop stops the receivers and cancels the path monitor, and a later packet produces no batch.
TEST_F(AdapterTest, StopResetsAndCancelsThePathMonitor)
{
    adapter->apply(enabled());
    deliver(std::vector<uint8_t>(512, 1));
    adapter->stop();
    EXPECT_TRUE(receivers[0]->stopped);
    EXPECT_TRUE(monitor->cancelled);
    deliver(std::vector<uint8_t>(512, 2));
    EXPECT_EQ(batches.size(), 1u);
}

// Without a queue argument, makeSACNRemoteInputAdapter creates its own delivery queue under its
// own label. It still uses the given factory, interface list and monitor.
TEST(SACNRemoteInputAdapterFactory, TheOverloadUsesTheGivenDependenciesAndItsOwnDelegateQueue)
{
    std::vector<sacn::ReceiverSettings> made;
    auto record = std::make_shared<FakePathMonitor::Record>();
    SACNRemoteInputAdapter::Dependencies dependencies;
    dependencies.makeReceiver = [&made](const sacn::ReceiverSettings& settings) {
        made.push_back(settings);
        return std::make_shared<FakeReceiver>(settings, std::error_code{});
    };
    dependencies.listInterfaces = [] { return std::set<netmon::InterfaceEntry>{{"eth7", 3}}; };
    dependencies.makePathMonitor = [record] { return std::make_unique<FakePathMonitor>(record); };
    auto adapter = makeSACNRemoteInputAdapter(dependencies);
    SACNInputConfiguration configuration;
    configuration.isEnabled = true;
    adapter->apply(configuration);

    ASSERT_EQ(made.size(), 1u);
    ASSERT_NE(made[0].deliveryQueue, nullptr);
    EXPECT_EQ(made[0].deliveryQueue->label(), "kel.remote.sacn.delegate");
    EXPECT_EQ(made[0].interfaces, (std::set<std::string>{"eth7"}));
    EXPECT_EQ(record->starts, 1);
    adapter->shutdown();
}

// This runs end to end over loopback. Binding to port 0 lets the system choose a free port, and
// the factory built on the hub makes receivers that read from it. The callback must run on the
// adapter's queue.
TEST(SACNRemoteInputAdapterSockets, UnicastPacketBecomesABatchAtTheCallback)
{
    sacn::SocketHub::Config config;
    config.bindAddress = "127.0.0.1";
    config.port = 0;
    config.followInterfaces = false;
    auto hub = sacn::SocketHub::create(config);
    // open reports failure as a true value, so false means the socket opened.
    ASSERT_FALSE(hub->open());

    SACNRemoteInputAdapter::Dependencies dependencies;
    dependencies.makeReceiver = SACNRemoteInputAdapter::receiverFactoryOn(hub);
    dependencies.listInterfaces = [] { return std::set<netmon::InterfaceEntry>{}; };
    auto record = std::make_shared<FakePathMonitor::Record>();
    dependencies.makePathMonitor = [record] { return std::make_unique<FakePathMonitor>(record); };
    auto queue = std::make_shared<SerialQueue>("kel.test.sacn.delegate");
    auto adapter = std::make_shared<SACNRemoteInputAdapter>(queue, dependencies);

    std::promise<Batch> received;
    // More batches can arrive after the first, and a second set_value on a std::promise throws, so
    // done lets only the first batch set it.
    std::atomic<bool> done{false};
    adapter->setOnValueUpdates([&](const Batch& batch) {
        EXPECT_TRUE(queue->isCurrent());
        if (!done.exchange(true))
            received.set_value(batch);
    });
    SACNInputConfiguration configuration;
    configuration.isEnabled = true;
    adapter->apply(configuration);

    test::UdpSender sender;
    ASSERT_TRUE(sender.send(test::E131PacketBuilder().level(31, 200).build(), "127.0.0.1", hub->localPort()));
    auto future = received.get_future();
    // kHangGuard bounds the wait, so a lost packet fails the test instead of hanging it.
    ASSERT_EQ(future.wait_for(test::kHangGuard), std::future_status::ready);
    const Batch batch = future.get();
    auto it = std::find_if(batch.begin(), batch.end(),
                           [](const auto& u) { return u.address == CanonicalControlAddress{1, 1}; });
    ASSERT_NE(it, batch.end());
    EXPECT_EQ(it->value, 200);

    adapter->shutdown();
    hub->shutdown();
}

}  // namespace
}  // namespace kel::remote
