// Runs inside a fresh network namespace (started by NetnsTest): builds a veth
// pair, multicasts E1.31 from one end and checks what the sACN input adapter
// hands out on the other. Exits 0 when every step passed. Never run it in
// the host's namespace: it changes links.

#include "platform/SerialQueue.h"
#include "platform/netmon/InterfaceMonitor.h"
#include "platform/sacn/SocketHub.h"
#include "remote/SACNRemoteInputAdapter.h"
#include "support/E131PacketBuilder.h"
#include "support/UdpSender.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using kel::test::E131PacketBuilder;

bool run(const std::string& command)
{
    const int status = std::system(command.c_str());
    if (status != 0)
        std::fprintf(stderr, "scenario: '%s' failed with %d\n", command.c_str(), status);
    return status == 0;
}

bool writeSysctl(const std::string& path, const char* value)
{
    std::ofstream file("/proc/sys/net/ipv4/conf/" + path);
    file << value;
    return static_cast<bool>(file);
}

// The veth pair v0/v1 with 192.0.2.1 and 192.0.2.2 (documentation range).
bool makePair()
{
    return run("ip link add v0 type veth peer name v1") && run("ip addr add 192.0.2.1/24 dev v0")
        && run("ip addr add 192.0.2.2/24 dev v1") && run("ip link set v0 up") && run("ip link set v1 up");
}

class Source {
public:
    Source(uint8_t id, uint8_t priority)
        : m_id(id)
        , m_priority(priority)
    {
    }
    std::vector<uint8_t> packet(uint8_t level)
    {
        return E131PacketBuilder()
            .source(E131PacketBuilder::cid(m_id))
            .priority(m_priority)
            .sequence(m_sequence++)
            .level(31, level)
            .build();
    }

private:
    uint8_t m_id;
    uint8_t m_priority;
    uint8_t m_sequence = 0;
};

class Scenario {
public:
    Scenario()
    {
        m_sender.multicastInterface("v1");
    }

    // Sends the packets every 50 ms until l1 intensity has `expected`: no
    // multicast datagram is acknowledged, and those sent while links and
    // memberships settle are lost.
    bool expect(const char* step, const std::function<void()>& send, uint16_t expected)
    {
        const auto deadline = std::chrono::steady_clock::now() + kel::test::kHangGuard;
        std::unique_lock lock(m_mutex);
        while (std::chrono::steady_clock::now() < deadline) {
            lock.unlock();
            send();
            lock.lock();
            if (m_changed.wait_for(lock, 50ms, [&] { return m_layerOneIntensity == expected; })) {
                std::fprintf(stderr, "scenario: %s: ok\n", step);
                return true;
            }
        }
        std::fprintf(stderr, "scenario: %s: l1 intensity is %d, expected %d\n", step, m_layerOneIntensity, expected);
        return false;
    }

    void send(const std::vector<uint8_t>& bytes) { m_sender.send(bytes, "239.255.0.1", 5568); }

    void onBatch(const std::vector<kel::remote::RemoteControlValueUpdate>& batch)
    {
        std::lock_guard lock(m_mutex);
        for (const auto& update : batch) {
            if (update.address == kel::remote::CanonicalControlAddress{1, 1})
                m_layerOneIntensity = update.value;
        }
        m_changed.notify_all();
    }

private:
    kel::test::UdpSender m_sender;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_layerOneIntensity = -1;
};

class Counting : public kel::sacn::ReceiverDelegate {
public:
    void receiverMergedData(const kel::sacn::MergedData&) override { ++count; }
    std::atomic<int> count{0};
};

// Packets from v1's address arrive on v0 with a local source address, which
// the kernel drops unless accept_local is on. Set as the default too, so a
// pair made again later inherits it.
bool setUpPair()
{
    for (const char* scope : {"all", "default"}) {
        if (!writeSysctl(std::string(scope) + "/accept_local", "1") || !writeSysctl(std::string(scope) + "/rp_filter", "0"))
            return false;
    }
    return run("ip link set lo up") && makePair();
}

// Multicast is taken only for the group of the packet's universe and only on
// interfaces the receiver joined.
int hubScenario()
{
    if (!setUpPair())
        return 3;
    kel::sacn::SocketHub::Config config;
    config.followInterfaces = false;
    auto hub = kel::sacn::SocketHub::create(config);
    auto queue = std::make_shared<kel::SerialQueue>("kel.test.delivery");
    const auto receiverOn = [&](uint16_t universe, const char* interface, const std::shared_ptr<Counting>& delegate) {
        kel::sacn::ReceiverSettings settings;
        settings.universe = universe;
        settings.interfaces = {interface};
        settings.deliveryQueue = queue;
        settings.hub = hub;
        auto receiver = kel::sacn::Receiver::create(settings);
        receiver->setDelegate(delegate);
        return receiver->start() ? nullptr : receiver;
    };
    auto onV0 = std::make_shared<Counting>();
    auto onV1 = std::make_shared<Counting>();
    auto two = std::make_shared<Counting>();
    auto a = receiverOn(1, "v0", onV0);
    auto b = receiverOn(1, "v1", onV1);
    auto c = receiverOn(2, "v0", two);
    if (!a || !b || !c)
        return 1;

    kel::test::UdpSender sender;
    sender.multicastInterface("v1");
    // Universe 2's packet sent to universe 1's group: dropped for receiver c.
    sender.send(E131PacketBuilder().universe(2).sequence(1).build(), "239.255.0.1", 5568);
    sender.send(E131PacketBuilder().universe(1).sequence(1).build(), "239.255.0.1", 5568);
    if (!kel::test::waitUntil([&] { return onV0->count.load() == 1; }))
        return 1;
    queue->sync([] {});
    const auto stats = hub->statistics();
    std::fprintf(stderr, "scenario: v0 %d, v1 %d, universe 2 %d, dropped %llu\n", onV0->count.load(),
                 onV1->count.load(), two->count.load(),
                 static_cast<unsigned long long>(stats.wrongGroupOrInterface));
    const bool ok = onV1->count == 0 && two->count == 0 && stats.wrongGroupOrInterface == 2
        && stats.membershipsHeld == 3;
    a->stop();
    b->stop();
    c->stop();
    hub->shutdown();
    queue->shutdown();
    return ok ? 0 : 1;
}

int adapterScenario()
{
    if (!setUpPair())
        return 3;

    Scenario scenario;
    // Made once the pair is made anew (its sender needs the new v1); declared
    // here so it outlives every callback the adapter may still run.
    std::optional<Scenario> again;
    auto adapter = kel::remote::makeSACNRemoteInputAdapter();
    adapter->setOnValueUpdates([&](const auto& batch) { scenario.onBatch(batch); });
    kel::remote::SACNInputConfiguration configuration;
    configuration.isEnabled = true;
    adapter->apply(configuration);

    Source low(1, 100);
    Source high(2, 150);
    bool ok = scenario.expect("multicast reaches the adapter", [&] { scenario.send(low.packet(200)); }, 200);
    ok = ok && scenario.expect("priority 150 wins over 100", [&] {
        scenario.send(low.packet(200));
        scenario.send(high.packet(150));
    }, 150);
    ok = ok && run("ip link set v0 down") && run("ip link set v0 up");
    ok = ok && scenario.expect("after the link went down and up", [&] {
        scenario.send(low.packet(200));
        scenario.send(high.packet(77));
    }, 77);
    ok = ok && run("ip link del v0") && makePair();
    if (ok) {
        again.emplace();  // the old sender's interface is gone
        adapter->setOnValueUpdates([&](const auto& batch) { again->onBatch(batch); });
        ok = again->expect("after the pair was made anew", [&] {
            again->send(low.packet(200));
            again->send(high.packet(88));
        }, 88);
    }
    adapter->shutdown();
    kel::sacn::SocketHub::shared()->shutdown();
    return ok ? 0 : 1;
}

// Both ways of watching interfaces report a link that appears.
int monitorScenario()
{
    for (const bool netlink : {true, false}) {
        kel::netmon::InterfaceMonitor::Options options;
        options.useNetlink = netlink;
        options.pollInterval = 50ms;
        kel::netmon::InterfaceMonitor monitor(options);
        auto queue = std::make_shared<kel::SerialQueue>("kel.test.netlink");
        std::atomic<int> reports{0};
        monitor.start(queue, [&] { ++reports; });
        if (!kel::test::waitUntil([&] { return reports.load() == 1; }))
            return 1;
        if (monitor.usesNetlink() != netlink)
            return 1;
        const std::string name = netlink ? "m0" : "m2";
        if (!run("ip link add " + name + " type veth peer name " + name + "p"))
            return 3;
        if (!kel::test::waitUntil([&] { return reports.load() >= 2; })) {
            std::fprintf(stderr, "scenario: no report from the %s monitor\n", netlink ? "netlink" : "polling");
            return 1;
        }
        monitor.cancel();
        queue->shutdown();
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "adapter")
        return adapterScenario();
    if (mode == "hub")
        return hubScenario();
    if (mode == "monitor")
        return monitorScenario();
    std::fprintf(stderr, "usage: %s adapter|hub|monitor\n", argv[0]);
    return 2;
}
