// kel-sacn-dump: shows what an sACN (E1.31) source sends, either as merged
// levels of one universe or, with --decode, as the channel values that the
// sACN input adapter hands out. A developer tool; ends on SIGINT or SIGTERM.

#include "control/model/LayerChannel.h"
#include "control/model/LayerID.h"
#include "control/model/MasterChannel.h"
#include "platform/SerialQueue.h"
#include "platform/netmon/NetworkInterfaces.h"
#include "platform/sacn/Receiver.h"
#include "platform/sacn/SocketHub.h"
#include "remote/SACNRemoteInputAdapter.h"
#include "remote/model/RemoteControlTarget.h"

#include <arpa/inet.h>
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>

namespace {

using namespace kel;

// Printed for any argument that parse rejects.
constexpr const char* kUsage =
    "usage: kel-sacn-dump --universe U [--port P] [--bind ADDRESS] [--interface NAME]...\n"
    "                     [--decode 8standard|16intensity|16extended] [--multi]\n"
    "                     [--start-address A] [--smoothing]\n"
    "\n"
    "  --universe U        universe to receive, 1-63999 (with --decode: the start universe)\n"
    "  --port P            UDP port, default 5568\n"
    "  --bind ADDRESS      IPv4 address to bind, default 0.0.0.0\n"
    "  --interface NAME    join multicast on this interface (repeatable);\n"
    "                      default: every interface that can\n"
    "  --decode PERSONALITY  print channel values as the sACN input decodes them\n"
    "  --multi             with --decode: multi-universe layout\n"
    "  --start-address A   with --decode: start address 1-512 (single universe), default 1\n"
    "  --smoothing         with --decode: smooth 16-bit channels\n";

// universe stays 0 until --universe is given; startAddress stays unset so that its default of 1 is
// applied only when the adapter is configured.
struct Options {
    uint16_t universe = 0;
    uint16_t port = sacn::kDefaultPort;
    std::string bind = "0.0.0.0";
    std::set<std::string> interfaces;
    std::optional<remote::DMXPersonality> personality;
    bool multi = false;
    std::optional<int> startAddress;
    bool smoothing = false;
};

// Accepts only plain digits, so a sign, spaces or an empty string fail. The 9-digit cap keeps stol
// within long. For example, "5568" gives 5568, while "70000" given as a port fails the range
// check.
std::optional<long> parseNumber(const std::string& text, long low, long high)
{
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const long value = std::stol(text);
    if (value < low || value > high)
        return std::nullopt;
    return value;
}

// Any unknown argument, missing value or out-of-range number rejects the whole command line. A
// repeated option keeps its last value, except --interface, whose names collect in a set where
// duplicates merge.
std::optional<Options> parse(int argc, char** argv)
{
    Options options;
    bool haveUniverse = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Advancing i here keeps an option's value from being read again as an option.
        const auto next = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc)
                return std::nullopt;
            return std::string(argv[++i]);
        };
        if (arg == "--universe") {
            auto value = next();
            auto number = value ? parseNumber(*value, sacn::kMinUniverse, sacn::kMaxUniverse) : std::nullopt;
            if (!number)
                return std::nullopt;
            options.universe = static_cast<uint16_t>(*number);
            haveUniverse = true;
        } else if (arg == "--port") {
            auto value = next();
            auto number = value ? parseNumber(*value, 1, 65535) : std::nullopt;
            if (!number)
                return std::nullopt;
            options.port = static_cast<uint16_t>(*number);
        } else if (arg == "--bind") {
            auto value = next();
            // Only checks that the text is dotted IPv4; the parsed address is discarded and the
            // text is kept.
            in_addr address{};
            if (!value || inet_pton(AF_INET, value->c_str(), &address) != 1)
                return std::nullopt;
            options.bind = *value;
        } else if (arg == "--interface") {
            auto value = next();
            if (!value || value->empty())
                return std::nullopt;
            options.interfaces.insert(*value);
        } else if (arg == "--decode") {
            auto value = next();
            auto personality = value ? remote::dmxPersonalityFromRawString(*value) : std::nullopt;
            if (!personality)
                return std::nullopt;
            options.personality = personality;
        } else if (arg == "--multi") {
            options.multi = true;
        } else if (arg == "--start-address") {
            auto value = next();
            auto number = value ? parseNumber(*value, 1, 512) : std::nullopt;
            if (!number)
                return std::nullopt;
            options.startAddress = static_cast<int>(*number);
        } else if (arg == "--smoothing") {
            options.smoothing = true;
        } else {
            return std::nullopt;
        }
    }
    // --universe is the one required option.
    if (!haveUniverse)
        return std::nullopt;
    // The layout options mean something only to the decoder.
    if (!options.personality && (options.multi || options.startAddress || options.smoothing))
        return std::nullopt;
    return options;
}

// Local wall-clock time with milliseconds, such as 14:03:07.042; localtime_r fills a local struct
// instead of shared static storage.
std::string timestamp()
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    // The milliseconds come from the epoch count modulo 1000, which matches the second that
    // to_time_t truncated to.
    const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    char result[48];
    std::snprintf(result, sizeof result, "%s.%03lld", text, static_cast<long long>(millis));
    return result;
}

// Joins sources with "; ", each shown as CID hex, quoted name and priority, or gives "none" when
// the list is empty.
std::string describe(const std::vector<sacn::SourceInfo>& sources)
{
    std::ostringstream out;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        out << (i ? "; " : "") << sources[i].cid.hex() << " \"" << sources[i].name << "\" priority "
            << int(sources[i].priority);
    }
    return sources.empty() ? "none" : out.str();
}

// Prints levels in rows of 16: all rows the first time, then those that changed.
class LevelPrinter : public sacn::ReceiverDelegate {
public:
    void receiverMergedData(const sacn::MergedData& data) override
    {
        // An identical frame prints nothing at all, not even its header.
        if (m_last && *m_last == data.levels)
            return;
        std::ostringstream out;
        out << timestamp() << " universe " << data.universe << ", " << data.levels.size() << " slots\n"
            << "  winning: " << describe(data.winningSources) << "\n"
            << "  active:  " << describe(data.activeSources) << "\n";
        // 512 slots make 32 rows; each label is the 1-based number of the row's first slot, so the
        // second row reads " 17:".
        for (std::size_t row = 0; row * 16 < data.levels.size(); ++row) {
            const std::size_t begin = row * 16;
            const std::size_t end = std::min(begin + 16, data.levels.size());
            // Rows past the end of a shorter previous frame have nothing to compare against, so
            // they count as changed.
            bool changed = !m_last || m_last->size() < end;
            for (std::size_t i = begin; !changed && i < end; ++i)
                changed = (*m_last)[i] != data.levels[i];
            if (!changed)
                continue;
            char label[32];
            std::snprintf(label, sizeof label, "  %3zu:", begin + 1);
            out << label;
            for (std::size_t i = begin; i < end; ++i) {
                char cell[8];
                // Eight bytes hold a space, up to three digits and the terminator.
                std::snprintf(cell, sizeof cell, " %3d", data.levels[i]);
                out << cell;
            }
            out << "\n";
        }
        // Saved after every printed frame, so the next comparison is against the frame just shown.
        m_last = data.levels;
        std::cout << out.str() << std::flush;
    }

private:
    // Empty until the first frame arrives, which makes that first frame print in full.
    std::optional<std::vector<uint8_t>> m_last;
};

// An address missing from the canonical map prints as "group.channel"; a mapped one prints as
// "master.<channel>", or otherwise as "<layer>.<channel>".
std::string addressName(const remote::CanonicalControlAddress& address)
{
    const auto& map = remote::canonicalTargetMap();
    const auto it = map.find(address);
    if (it == map.end())
        return std::to_string(address.group) + "." + std::to_string(address.channel);
    if (const auto* master = std::get_if<remote::RemoteControlTarget::Master>(&it->second.target))
        return "master." + std::string(control::caseName(master->channel));
    const auto& layer = std::get<remote::RemoteControlTarget::Layer>(it->second.target);
    return std::string(control::caseName(layer.layer)) + "." + std::string(control::caseName(layer.channel));
}

void printStatistics(const sacn::SocketHub::Statistics& stats)
{
    std::cout << "statistics:\n"
              << "  datagrams received: " << stats.datagramsReceived << "\n"
              << "  data packets: " << stats.accepted << "\n"
              << "  synchronization/discovery ignored: " << stats.ignored << "\n"
              << "  for universes not received: " << stats.noReceiver << "\n"
              << "  multicast for another group or interface: " << stats.wrongGroupOrInterface << "\n"
              << "  deliveries: " << stats.deliveriesPosted << "\n"
              << "  memberships held: " << stats.membershipsHeld << "\n";
    // The rejected counts are indexed by RejectReason value; only reasons with a non-zero count
    // are listed.
    for (std::size_t i = 0; i < stats.rejected.size(); ++i) {
        if (stats.rejected[i])
            std::cout << "  rejected (" << sacn::rejectReasonName(static_cast<sacn::RejectReason>(i))
                      << "): " << stats.rejected[i] << "\n";
    }
    for (const auto& refusal : stats.membershipsRefused)
        std::cout << "  not joined: " << refusal.group << " on " << refusal.interface << ": " << refusal.error << "\n";
}

}  // namespace

int main(int argc, char** argv)
{
    const auto options = parse(argc, argv);
    if (!options) {
        std::cerr << kUsage;
        return 2;
    }

    // Every thread made from here on inherits the blocked signals, so only
    // sigwait below sees them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    // The hub owns the socket; the receiver or the adapter registers on it, and the hub is opened
    // first so a bind failure exits with 1 before anything starts.
    sacn::SocketHub::Config config;
    config.bindAddress = options->bind;
    config.port = options->port;
    auto hub = sacn::SocketHub::create(config);
    if (const auto error = hub->open()) {
        std::cerr << "kel-sacn-dump: cannot listen on " << options->bind << ":" << options->port << ": "
                  << error.message() << "\n";
        return 1;
    }
    // Both modes deliver on this one serial queue; callbacks and printing run there and not on the
    // main thread.
    auto queue = std::make_shared<SerialQueue>("kel.remote.sacn.delegate");

    std::shared_ptr<sacn::Receiver> receiver;
    std::shared_ptr<LevelPrinter> printer;
    std::shared_ptr<remote::SACNRemoteInputAdapter> adapter;
    // Without --decode, a single receiver prints merged levels; with it, the input adapter decodes
    // the universe and prints its value updates.
    if (!options->personality) {
        sacn::ReceiverSettings settings;
        settings.universe = options->universe;
        settings.interfaces = options->interfaces;
        settings.deliveryQueue = queue;
        settings.hub = hub;
        receiver = sacn::Receiver::create(settings);
        printer = std::make_shared<LevelPrinter>();
        receiver->setDelegate(printer);
        if (const auto error = receiver->start()) {
            std::cerr << "kel-sacn-dump: cannot start: " << error.message() << "\n";
            return 1;
        }
    } else {
        remote::SACNRemoteInputAdapter::Dependencies dependencies;
        dependencies.makeReceiver = remote::SACNRemoteInputAdapter::receiverFactoryOn(hub);
        // Keeps only the active IPv4 interfaces named by --interface; with no names given, every
        // one is kept, and a name that matches nothing is dropped without notice.
        dependencies.listInterfaces = [wanted = options->interfaces] {
            auto entries = netmon::activeIPv4Interfaces();
            if (!wanted.empty())
                std::erase_if(entries, [&](const auto& entry) { return !wanted.contains(entry.name); });
            return entries;
        };
        adapter = std::make_shared<remote::SACNRemoteInputAdapter>(queue, dependencies);
        // Each batch prints its own block with a count and one "address = value" line per update,
        // written as one string.
        adapter->setOnValueUpdates([](const std::vector<remote::RemoteControlValueUpdate>& batch) {
            std::ostringstream out;
            out << timestamp() << " " << batch.size() << " changed\n";
            for (const auto& update : batch)
                out << "  " << addressName(update.address) << " = " << update.value << "\n";
            std::cout << out.str() << std::flush;
        });
        remote::SACNInputConfiguration configuration;
        configuration.isEnabled = true;
        // The --universe value becomes the start universe; --start-address defaults to 1.
        configuration.mode = options->multi ? remote::SACNMode::multiUniverse : remote::SACNMode::singleUniverse;
        configuration.startUniverse = options->universe;
        configuration.startAddress = options->startAddress.value_or(1);
        configuration.personality = *options->personality;
        configuration.smoothing = options->smoothing;
        adapter->apply(configuration);
    }
    std::cout << "listening on " << options->bind << ":" << hub->localPort() << " for universe " << options->universe
              << (options->personality ? " (decoding)" : "") << "; Ctrl+C ends\n"
              << std::flush;

    int signal = 0;
    // The main thread sleeps here until SIGINT or SIGTERM; the signals stay blocked, so they never
    // end the process in the default way.
    sigwait(&signals, &signal);

    // Taken before stopping, while the memberships are still held.
    const auto statistics = hub->statistics();
    // The producers stop before the queue they deliver on, and the hub they share is shut down
    // last.
    if (adapter)
        adapter->shutdown();
    if (receiver)
        receiver->stop();
    queue->shutdown();
    printStatistics(statistics);
    hub->shutdown();
    return 0;
}
