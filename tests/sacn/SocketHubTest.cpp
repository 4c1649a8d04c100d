/*
 * Tests SocketHub and Receiver together over loopback UDP. A hub owns the socket, parses each
 * datagram, counts the outcomes in statistics() and hands packets for a universe to the Receiver
 * that registered it. The receiver merges sources on the hub's clock and posts the result to its
 * delivery queue for its delegate. The fixture opens a hub on a free loopback port with a manual
 * clock. Tests send with UdpSender and then wait on RecordingDelegate or on the statistics,
 * shutting the hub down before the queue.
 */
#include "platform/SerialQueue.h"
#include "platform/sacn/Receiver.h"
#include "platform/sacn/SocketHub.h"
#include "support/E131PacketBuilder.h"
#include "support/UdpSender.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

namespace kel::sacn {
namespace {

using test::E131PacketBuilder;

// Records deliveries; waits for one that matches.
class RecordingDelegate : public ReceiverDelegate {
public:
    // Runs for each delivery; it stores the data under the lock and wakes every waiter.
    void receiverMergedData(const MergedData& data) override
    {
        std::lock_guard lock(m_mutex);
        m_received.push_back(data);
        m_changed.notify_all();
    }

    // Only the latest delivery is compared, so a matching earlier one does not count; returns
    // false when the timeout passes.
    bool waitForLevels(const std::vector<uint8_t>& levels, std::chrono::milliseconds timeout = test::kHangGuard)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] {
            return !m_received.empty() && m_received.back().levels == levels;
        });
    }

    // The count is cumulative over every delivery so far.
    bool waitForCount(std::size_t count, std::chrono::milliseconds timeout = test::kHangGuard)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return m_received.size() >= count; });
    }

    // Returns a copy, so callers can inspect it without holding the lock.
    std::vector<MergedData> received()
    {
        std::lock_guard lock(m_mutex);
        return m_received;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<MergedData> m_received;
};

ReceiverSettings settingsFor(uint16_t universe, std::shared_ptr<SerialQueue> queue, std::shared_ptr<SocketHub> hub)
{
    ReceiverSettings settings;
    settings.universe = universe;
    settings.deliveryQueue = std::move(queue);
    settings.hub = std::move(hub);
    return settings;
}

// Port 0 asks the system for any free port, which localPort() then reports.
std::shared_ptr<SocketHub> loopbackHub(uint16_t port = 0, std::shared_ptr<const MediaClock> clock = nullptr)
{
    SocketHub::Config config;
    config.bindAddress = "127.0.0.1";
    config.port = port;
    config.clock = std::move(clock);
    config.followInterfaces = false;
    return SocketHub::create(config);
}

class SocketHubTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // open() returns an error value that converts to false on success. start() does the same,
        // as the port test compares it with std::errc.
        hub = loopbackHub(0, clock);
        ASSERT_FALSE(hub->open());
        ASSERT_NE(hub->localPort(), 0);
    }

    void TearDown() override
    {
        // The hub goes first so that no new deliveries are posted to a queue that has shut down.
        hub->shutdown();
        queue->shutdown();
    }

    std::shared_ptr<Receiver> makeReceiver(uint16_t universe)
    {
        auto receiver = Receiver::create(settingsFor(universe, queue, hub));
        receiver->setDelegate(delegate);
        EXPECT_FALSE(receiver->start());
        return receiver;
    }

    void send(const std::vector<uint8_t>& bytes) { sender.send(bytes, "127.0.0.1", hub->localPort()); }

    // Time starts at 100.0 seconds, and tests move it forward with set().
    std::shared_ptr<ManualMediaClock> clock = std::make_shared<ManualMediaClock>(100.0);
    std::shared_ptr<SocketHub> hub;
    std::shared_ptr<SerialQueue> queue = std::make_shared<SerialQueue>("kel.test.sacn.delivery");
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    test::UdpSender sender;
};

TEST_F(SocketHubTest, UnicastPacketIsMergedAndDeliveredOnTheQueue)
{
    auto receiver = makeReceiver(7);
    std::promise<bool> onQueue;
    class QueueCheck : public ReceiverDelegate {
    public:
        QueueCheck(std::shared_ptr<SerialQueue> queue, std::promise<bool>& promise)
            : m_queue(std::move(queue))
            , m_promise(promise)
        {
        }
        void receiverMergedData(const MergedData& data) override
        {
            // The promise records whether the delivery ran on the delivery queue itself.
            if (data.universe == 7 && data.levels == std::vector<uint8_t>{1, 2, 3})
                m_promise.set_value(m_queue->isCurrent());
        }

    private:
        std::shared_ptr<SerialQueue> m_queue;
        std::promise<bool>& m_promise;
    };
    auto check = std::make_shared<QueueCheck>(queue, onQueue);
    receiver->setDelegate(check);

    // Universe 8 has no receiver, so this datagram counts under noReceiver.
    send(E131PacketBuilder().universe(8).slots({9}).build());  // nobody receives 8
    send(E131PacketBuilder().universe(7).name("Desk").slots({1, 2, 3}).build());
    auto future = onQueue.get_future();
    ASSERT_EQ(future.wait_for(test::kHangGuard), std::future_status::ready);
    EXPECT_TRUE(future.get());
    queue->sync([] {});
    const auto stats = hub->statistics();
    // Two datagrams arrive, one finds no receiver, and one delivery is posted.
    EXPECT_EQ(stats.datagramsReceived, 2u);
    EXPECT_EQ(stats.noReceiver, 1u);
    EXPECT_EQ(stats.deliveriesPosted, 1u);
}

TEST_F(SocketHubTest, MalformedDatagramsAreCountedAndNeverDelivered)
{
    auto receiver = makeReceiver(1);
    // The bad packets are: priority 201 (rejected), 40 zero bytes (too short) and an extended root
    // vector (ignored). The valid packet sent last acts as a barrier, assuming the datagrams are
    // handled in sending order.
    auto bad = E131PacketBuilder().slots({66}).build();
    bad[108] = 201;
    send(bad);
    send(std::vector<uint8_t>(40, 0));
    auto sync = E131PacketBuilder().build();
    sync[21] = 0x08;
    send(sync);
    send(E131PacketBuilder().slots({5}).build());
    ASSERT_TRUE(delegate->waitForLevels({5}));
    const auto stats = hub->statistics();
    EXPECT_EQ(stats.rejected[static_cast<std::size_t>(RejectReason::priority)], 1u);
    EXPECT_EQ(stats.rejected[static_cast<std::size_t>(RejectReason::tooShort)], 1u);
    EXPECT_EQ(stats.ignored, 1u);
    EXPECT_EQ(stats.accepted, 1u);
    EXPECT_EQ(delegate->received().size(), 1u);
}

TEST_F(SocketHubTest, LostSourceIsNoticedByTheReceiveThreadOnTheHubClock)
{
    auto receiver = makeReceiver(1);
    // Both sources are first seen at clock 100.0, and the priority-150 source wins.
    send(E131PacketBuilder().source(E131PacketBuilder::cid(1)).priority(100).sequence(1).slots({10}).build());
    send(E131PacketBuilder().source(E131PacketBuilder::cid(2)).priority(150).sequence(1).slots({20}).build());
    ASSERT_TRUE(delegate->waitForLevels({20}));

    // Source 1's next packet comes 2.0 s after source 2's last one, too soon for source 2 to be
    // lost.
    clock->set(102.0);
    send(E131PacketBuilder().source(E131PacketBuilder::cid(1)).priority(100).sequence(2).slots({11}).build());
    // The 150 source still wins; once that third delivery is in, the packet
    // was taken at 102.0, so only the receive thread's own check can notice
    // the loss.
    ASSERT_TRUE(delegate->waitForCount(3));
    EXPECT_EQ(delegate->received().back().levels, std::vector<uint8_t>{20});
    clock->set(102.6);  // the 150 source has been silent for 2.6 s
    EXPECT_TRUE(delegate->waitForLevels({11}));
}

TEST_F(SocketHubTest, StopDropsDeliveriesStillQueued)
{
    auto receiver = makeReceiver(1);
    std::promise<void> release;
    // The first job blocks the queue until release is set, so the delivery stays queued while
    // stop() runs. The shared_future keeps the lambda copyable.
    queue->post([gate = release.get_future().share()] { gate.wait(); });
    send(E131PacketBuilder().slots({1}).build());
    // Waiting for the post ensures that stop() comes after the delivery is already queued.
    ASSERT_TRUE(test::waitUntil([&] { return hub->statistics().deliveriesPosted == 1; }));
    receiver->stop();
    release.set_value();
    queue->sync([] {});
    EXPECT_TRUE(delegate->received().empty());
}

TEST_F(SocketHubTest, UnknownInterfaceIsSkippedAndRecorded)
{
    auto settings = settingsFor(300, queue, hub);
    settings.interfaces = {"nosuch0"};
    auto receiver = Receiver::create(settings);
    receiver->setDelegate(delegate);
    EXPECT_FALSE(receiver->start());
    const auto stats = hub->statistics();
    ASSERT_EQ(stats.membershipsRefused.size(), 1u);
    // Universe 300 is 1 * 256 + 44, and its group takes those two bytes as its last two parts.
    EXPECT_EQ(stats.membershipsRefused[0].group, "239.255.1.44");
    EXPECT_EQ(stats.membershipsRefused[0].interface, "nosuch0");
    // Unicast still arrives.
    send(E131PacketBuilder().universe(300).slots({3}).build());
    EXPECT_TRUE(delegate->waitForLevels({3}));
}

TEST_F(SocketHubTest, StartFailsAfterShutdown)
{
    auto receiver = Receiver::create(settingsFor(1, queue, hub));
    hub->shutdown();
    // After shutdown, start() and updateInterfaces() both return a true error value.
    EXPECT_TRUE(receiver->start());
    EXPECT_TRUE(receiver->updateInterfaces({}));
}

TEST(SocketHubPort, StartFailsWhenThePortIsTaken)
{
    // The blocker binds loopback port 0, and getsockname reads back the port the system chose. The
    // hub is then asked for that same port.
    const int blocker = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    getsockname(blocker, reinterpret_cast<sockaddr*>(&address), &length);

    auto hub = loopbackHub(ntohs(address.sin_port));
    auto queue = std::make_shared<SerialQueue>("kel.test.sacn.delivery");
    auto receiver = Receiver::create(settingsFor(1, queue, hub));
    EXPECT_EQ(receiver->start(), std::errc::address_in_use);
    close(blocker);
}

TEST(ReceiverCreate, RefusesWhatItCannotReceive)
{
    auto queue = std::make_shared<SerialQueue>("kel.test.sacn.delivery");
    auto hub = loopbackHub();
    auto ipv6 = settingsFor(1, queue, hub);
    ipv6.ipMode = IpMode::ipv6;
    struct Case {
        const char* what;
        ReceiverSettings settings;
        bool made;
    };
    // Only universes 1 to 63999 over IPv4 with a delivery queue can be received.
    const Case cases[] = {
        {"universe 0", settingsFor(0, queue, hub), false},
        {"universe 64000", settingsFor(64000, queue, hub), false},
        {"IPv6", ipv6, false},
        {"no queue", settingsFor(1, nullptr, hub), false},
        {"universe 1", settingsFor(1, queue, hub), true},
        {"universe 63999", settingsFor(63999, queue, hub), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Receiver::create(c.settings) != nullptr, c.made) << c.what;
}

}  // namespace
}  // namespace kel::sacn
