// sacn_bench: (a) parse and merge without sockets; (b) E1.31 over loopback
// through the socket hub, a receiver and the sACN input adapter, with loss
// and receive-to-batch latency. Loopback only. Prints its figures.
//
//   sacn_bench [--seconds S] [--rate PACKETS_PER_SECOND] [--count N]

#include "platform/SerialQueue.h"
#include "platform/netmon/InterfaceMonitoring.h"
#include "platform/sacn/SocketHub.h"
#include "platform/sacn/UniverseMerger.h"
#include "remote/SACNRemoteInputAdapter.h"
#include "support/E131PacketBuilder.h"
#include "support/UdpSender.h"

#include <sys/prctl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kel;
using Clock = std::chrono::steady_clock;
using test::E131PacketBuilder;

// Four packets are built, one per source, and fed round-robin through parseDatagram and the merger
// until the time runs out. The result counts the packets parsed and how many of them the merger
// accepted.
void parseAndMerge(double seconds)
{
    std::vector<std::vector<uint8_t>> packets;
    for (uint8_t source = 1; source <= 4; ++source) {
        std::vector<uint8_t> slots(512);
        // The slot values are truncated to a byte. For example, source 3 at slot 100 gives 300,
        // which wraps to 44, so the four sources carry different levels.
        for (std::size_t i = 0; i < slots.size(); ++i)
            slots[i] = static_cast<uint8_t>(i * source);
        packets.push_back(E131PacketBuilder().source(E131PacketBuilder::cid(source)).slots(slots).build());
    }
    std::printf("(a) parse and merge: 4 sources, one priority, %zu-byte packets, %.1f s\n", packets[0].size(),
                seconds);
    sacn::UniverseMerger merger(sacn::UniverseMerger::Settings{});
    uint64_t count = 0;
    uint64_t delivered = 0;
    uint8_t sequence = 0;
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        // The clock is read only once per 1000 packets, which keeps clock reads out of the
        // per-packet cost. The run may therefore overrun the requested seconds by up to one such
        // chunk.
        for (int batch = 0; batch < 1000; ++batch) {
            auto& bytes = packets[count % 4];
            bytes[111] = sequence;
            // The sequence byte advances only after the fourth source, so each round of four
            // packets shares one sequence number. After 256 rounds it wraps back to 0.
            if (count % 4 == 3)
                ++sequence;
            const auto parsed = sacn::parseDatagram(bytes);
            // A merge is counted only for a data result that the merger's accept takes.
            if (parsed.kind == sacn::ParseResult::Kind::data && merger.accept(parsed.packet, 1.0))
                ++delivered;
            ++count;
        }
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("    %.0f packets/s parsed and merged (%llu packets, %llu merges)\n", count / elapsed,
                static_cast<unsigned long long>(count), static_cast<unsigned long long>(delivered));
}

// Start and cancel do nothing, so the adapter never hears of an interface change.
class IdleMonitor : public netmon::InterfaceMonitoring {
public:
    void start(std::shared_ptr<SerialQueue>, std::function<void()>) override {}
    void cancel() override {}
};

void loopback(double rate, int count)
{
    std::printf("(b) loopback: %d unicast packets at %.0f packets/s, 16intensity, through hub, receiver and adapter\n",
                count, rate);
    sacn::SocketHub::Config config;
    config.bindAddress = "127.0.0.1";
    // Port 0 lets the system pick a free port, which localPort reports to the sender later.
    config.port = 0;
    config.followInterfaces = false;
    auto hub = sacn::SocketHub::create(config);
    // A true result from open is taken as failure, and the benchmark then stops.
    if (hub->open()) {
        std::printf("    cannot open the hub\n");
        return;
    }
    remote::SACNRemoteInputAdapter::Dependencies dependencies;
    dependencies.makeReceiver = remote::SACNRemoteInputAdapter::receiverFactoryOn(hub);
    dependencies.listInterfaces = [] { return std::set<netmon::InterfaceEntry>{}; };
    dependencies.makePathMonitor = [] { return std::make_unique<IdleMonitor>(); };
    auto adapter = std::make_shared<remote::SACNRemoteInputAdapter>(
        std::make_shared<SerialQueue>("kel.remote.sacn.delegate"), dependencies);

    // The counter lives in master intensity (slots 1-2); packet i carries i + 1.
    std::vector<Clock::time_point> sentAt(static_cast<std::size_t>(count) + 1);
    std::vector<double> latencies;
    latencies.reserve(static_cast<std::size_t>(count));
    std::atomic<int> batches{0};
    Clock::time_point firstBatch;
    Clock::time_point lastBatch;
    std::atomic<int> published{0};  // sentAt entries written up to here
    // Only non-zero values at address {0, 1} count. Each one adds to batches, so batches counts
    // counter updates rather than calls of this callback.
    adapter->setOnValueUpdates([&](const std::vector<remote::RemoteControlValueUpdate>& batch) {
        const auto now = Clock::now();
        for (const auto& update : batch) {
            if (update.address != remote::CanonicalControlAddress{0, 1} || update.value == 0)
                continue;
            // The acquire load pairs with the sender's release store. Any value at or below
            // published therefore has its sentAt entry visible before it is read.
            if (update.value <= published.load(std::memory_order_acquire))
                latencies.push_back(std::chrono::duration<double, std::micro>(now - sentAt[update.value]).count());
            // The fetch_add that returns 0 belongs to the first update, which stamps firstBatch.
            if (batches.fetch_add(1) == 0)
                firstBatch = now;
            lastBatch = now;
        }
    });
    remote::SACNInputConfiguration configuration;
    configuration.isEnabled = true;
    configuration.personality = remote::DMXPersonality::intensity16bit;
    adapter->apply(configuration);

    test::UdpSender sender;
    const uint16_t port = hub->localPort();
    int sent = 0;
    std::thread sending([&] {
        // A timer slack of 1 ns lets sleep_until return close to its deadline.
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);  // sleep_until wakes close to its deadline
        auto packet = E131PacketBuilder().slots(std::vector<uint8_t>(512, 0)).build();
        const auto start = Clock::now();
        const auto limit = start + std::chrono::seconds(10);
        for (int i = 1; i <= count; ++i) {
            // Packet i is due (i - 1) / rate seconds after the start. At 20000 packets/s, packet 3
            // is due at 100 µs. Any packet due more than 10 s after the start is not sent.
            const auto due = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>((i - 1) / rate));
            if (due > limit)
                break;
            // Sleep through most of the wait so the sender does not take a
            // core from the threads it measures; spin only the last stretch.
            if (due - Clock::now() > std::chrono::microseconds(30))
                std::this_thread::sleep_until(due - std::chrono::microseconds(20));
            while (Clock::now() < due) {
            }
            // Byte 111 takes the low byte of i as the sequence number. Bytes 126 and 127 take i
            // high byte first, so i = 300 is written as 1 and 44.
            packet[111] = static_cast<uint8_t>(i);
            packet[126] = static_cast<uint8_t>(i >> 8);
            packet[127] = static_cast<uint8_t>(i);
            // sentAt is written before published is stored, and the receiving side relies on that
            // order.
            sentAt[static_cast<std::size_t>(i)] = Clock::now();
            published.store(i, std::memory_order_release);
            if (sender.send(packet, "127.0.0.1", port))
                ++sent;
        }
    });
    sending.join();
    // sent is read only after the join, then the wait allows up to 2 s for the late updates to
    // arrive.
    test::waitUntil([&] { return batches.load() >= sent; }, std::chrono::seconds(2));
    const auto stats = hub->statistics();
    adapter->shutdown();
    hub->shutdown();

    const int received = batches.load();
    // (received - 1) / span is used because n updates have n - 1 gaps between them.
    const double span = std::chrono::duration<double>(lastBatch - firstBatch).count();
    std::printf("    sent %d, batches %d, lost %d (hub received %llu datagrams)\n", sent, received, sent - received,
                static_cast<unsigned long long>(stats.datagramsReceived));
    if (span > 0)
        std::printf("    %.0f packets/s delivered as batches\n", (received - 1) / span);
    if (!latencies.empty()) {
        std::sort(latencies.begin(), latencies.end());
        // The index is truncated. With 1000 latencies, p95 reads index 949.
        const auto at = [&](double q) { return latencies[static_cast<std::size_t>(q * (latencies.size() - 1))]; };
        std::printf("    sendto-to-batch latency (us): p50 %.1f, p95 %.1f, p99 %.1f, max %.1f\n", at(0.50), at(0.95),
                    at(0.99), latencies.back());
    }
}

}  // namespace

int main(int argc, char** argv)
{
    double seconds = 2.0;
    double rate = 20000;
    int count = 60000;
    // Arguments are read in flag-and-value pairs. An unknown flag is skipped along with its value,
    // and a trailing argument without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--seconds")
            seconds = std::stod(argv[i + 1]);
        else if (arg == "--rate")
            rate = std::stod(argv[i + 1]);
        else if (arg == "--count")
            count = std::clamp(std::stoi(argv[i + 1]), 1, 65535);
    }
    // The socket-free measurement runs first, then the loopback run.
    parseAndMerge(seconds);
    loopback(rate, count);
    return 0;
}
