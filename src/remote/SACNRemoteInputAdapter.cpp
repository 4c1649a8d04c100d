/*
 * Turns sACN merged levels into batches of changed channel values. apply() stops any old receivers
 * and clears the cached values and smoothing history. It then lists the interfaces, starts the
 * path monitor once, and starts one receiver per universe from universesToJoin. Each packet goes
 * from receiverMergedData to handleMergedData, which decodes it with the personality's layout,
 * smooths 16-bit addresses and keeps only values that differ from those last handed out.
 * handlePathUpdate sends new interface names to the running receivers. stop() resets all state.
 * shutdown() also destroys the monitor and shuts both queues.
 */
#include "remote/SACNRemoteInputAdapter.h"

#include "platform/Log.h"
#include "platform/SerialQueue.h"
#include "platform/netmon/InterfaceMonitor.h"
#include "platform/sacn/SocketHub.h"

#include <algorithm>

namespace kel::remote {
namespace {

const auto& log()
{
    static const auto logger = kel::logger("SACNInput");
    return logger;
}

// Passed as sourceLimit to every receiver this adapter makes.
constexpr std::size_t kSourceLimit = 4;
// Values kept per 16-bit address; a median replaces the value only once the history holds exactly
// this many.
constexpr std::size_t kSmoothingWindow = 3;

std::set<std::string> namesOf(const std::set<netmon::InterfaceEntry>& entries)
{
    std::set<std::string> names;
    for (const auto& entry : entries)
        names.insert(entry.name);
    return names;
}

// Takes a copy, so sorting leaves the caller's history in arrival order. Needs a non-empty vector
// and is only called with three values: {200, 5000, 210} sorts to {200, 210, 5000} and returns
// 210.
uint16_t median(std::vector<uint16_t> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

// The hub is captured by value and written into a copy of the settings, so every receiver made by
// this factory uses `hub`, whatever the settings carried.
SACNRemoteInputAdapter::ReceiverFactory SACNRemoteInputAdapter::receiverFactoryOn(std::shared_ptr<sacn::SocketHub> hub)
{
    return [hub = std::move(hub)](const sacn::ReceiverSettings& settings) -> std::shared_ptr<sacn::UniverseReceiver> {
        auto withHub = settings;
        withHub.hub = hub;
        return sacn::Receiver::create(std::move(withHub));
    };
}

SACNRemoteInputAdapter::SACNRemoteInputAdapter(std::shared_ptr<SerialQueue> delegateQueue, Dependencies dependencies)
    : m_delegateQueue(std::move(delegateQueue))
    , m_pathMonitorQueue(std::make_shared<SerialQueue>("kel.remote.sacn.path"))
    , m_dependencies(std::move(dependencies))
{
    if (!m_dependencies.makeReceiver) {
        m_dependencies.makeReceiver = [](const sacn::ReceiverSettings& settings) {
            return std::shared_ptr<sacn::UniverseReceiver>(sacn::Receiver::create(settings));
        };
    }
    if (!m_dependencies.listInterfaces)
        m_dependencies.listInterfaces = netmon::activeIPv4Interfaces;
    if (!m_dependencies.makePathMonitor)
        m_dependencies.makePathMonitor = [] { return std::make_unique<netmon::InterfaceMonitor>(); };
    // Made once here; apply() starts it, stop() cancels it, and a later apply() calls start on the
    // same object again.
    m_pathMonitor = m_dependencies.makePathMonitor();
}

SACNRemoteInputAdapter::~SACNRemoteInputAdapter()
{
    // The owner normally called shutdown(); this covers an adapter that was
    // never started or is dropped in a test. Receivers stop on destruction.
    std::unique_ptr<netmon::InterfaceMonitoring> monitor;
    {
        std::lock_guard lock(m_stateLock);
        // Moved out under the lock so cancelling and destroying it happen without m_stateLock
        // held; the path callback takes that lock itself.
        monitor = std::move(m_pathMonitor);
    }
    if (monitor)
        monitor->cancel();
}

void SACNRemoteInputAdapter::setOnValueUpdates(ValueUpdatesCallback callback)
{
    std::lock_guard lock(m_stateLock);
    m_onValueUpdates = std::move(callback);
}

RemoteInputAdapting::ValueUpdatesCallback SACNRemoteInputAdapter::onValueUpdates() const
{
    std::lock_guard lock(m_stateLock);
    return m_onValueUpdates;
}

void SACNRemoteInputAdapter::apply(const SACNInputConfiguration& configuration)
{
    std::lock_guard lock(m_stateLock);
    // Re-applying an equal configuration keeps the running receivers and cached values untouched.
    if (configuration == m_activeConfiguration)
        return;
    stopAllReceivers();
    m_activeConfiguration = configuration;
    // Clearing the cache makes the first packet after a change hand out every decoded value again.
    m_lastValuesByAddress.clear();
    m_glitchHistory.clear();
    // Computed even when the configuration is disabled, so the smoothing set always matches the
    // active personality.
    m_sixteenBitAddresses = sixteenBitAddressSet(configuration.personality);
    if (!configuration.isEnabled)
        return;
    // May be empty: universesToJoin drops universes outside 1...63999, so a start universe of 0 in
    // single mode gives [].
    const std::vector<uint16_t> universes = universesToJoin(configuration.mode, configuration.startUniverse);
    if (universes.empty())
        return;

    // Kept so handlePathUpdate can tell whether anything changed since the join.
    m_joinedInterfaces = m_dependencies.listInterfaces();
    if (!m_isMonitoringPath && m_pathMonitor) {
        m_isMonitoringPath = true;
        // The callback holds the adapter weakly, so path events queued after the last reference
        // goes do nothing.
        m_pathMonitor->start(m_pathMonitorQueue, [weak = weak_from_this()] {
            if (auto self = weak.lock())
                self->handlePathUpdate();
        });
    }

    std::string firstError;
    const std::set<std::string> names = namesOf(m_joinedInterfaces);
    for (const uint16_t universe : universes) {
        sacn::ReceiverSettings settings;
        settings.ipMode = sacn::IpMode::ipv4;
        settings.interfaces = names;
        settings.universe = universe;
        settings.sourceLimit = kSourceLimit;
        settings.filterPreview = true;
        settings.deliveryQueue = m_delegateQueue;
        auto receiver = m_dependencies.makeReceiver(settings);
        if (!receiver)
            continue;
        // Set before start() so no packet arrives without a delegate.
        receiver->setDelegate(weak_from_this());
        // A non-zero error_code is a failure; only the first message is kept for the log. The
        // failed receiver is stopped and dropped, and the remaining universes are still tried. In
        // multi mode from 10, a failure on 12 leaves 10, 11, 13 and 14 running.
        if (const std::error_code error = receiver->start()) {
            if (firstError.empty())
                firstError = error.message();
            receiver->stop();
            continue;
        }
        m_receiversByUniverse[universe] = std::move(receiver);
    }

    if (m_receiversByUniverse.empty()) {
        // Falling back to the default makes the same configuration count as
        // new, so the coordinator's retry tries again. Without this line a
        // total failure would look like working input.
        m_activeConfiguration = SACNInputConfiguration{};
        // Joined as "10, 11, 12" for the log line.
        std::string list;
        for (const uint16_t universe : universes)
            list += (list.empty() ? "" : ", ") + std::to_string(universe);
        log()->info("sACN input could not start for universes {}: {}", list,
                    firstError.empty() ? std::string("no receiver could be made") : firstError);
    }
}

void SACNRemoteInputAdapter::stop()
{
    std::lock_guard lock(m_stateLock);
    // Reset to the default, so a later apply() of the previous configuration is not taken as a
    // no-op.
    m_activeConfiguration = SACNInputConfiguration{};
    m_lastValuesByAddress.clear();
    m_glitchHistory.clear();
    m_sixteenBitAddresses.clear();
    if (m_isMonitoringPath) {
        // Clearing the flag lets the next apply() start the monitor again.
        m_isMonitoringPath = false;
        if (m_pathMonitor)
            m_pathMonitor->cancel();
    }
    stopAllReceivers();
}

void SACNRemoteInputAdapter::shutdown()
{
    // Receivers go first; then the monitor is taken out and destroyed outside the lock; the queues
    // are shut last, so no queued work runs afterwards.
    stop();
    std::unique_ptr<netmon::InterfaceMonitoring> monitor;
    {
        std::lock_guard lock(m_stateLock);
        monitor = std::move(m_pathMonitor);
    }
    if (monitor) {
        monitor->cancel();
        monitor.reset();  // joins its thread
    }
    m_pathMonitorQueue->shutdown();
    if (m_delegateQueue)
        m_delegateQueue->shutdown();
}

void SACNRemoteInputAdapter::stopAllReceivers()
{
    // Called with m_stateLock held, from apply() and stop().
    for (auto& [universe, receiver] : m_receiversByUniverse)
        receiver->stop();
    m_receiversByUniverse.clear();
}

void SACNRemoteInputAdapter::receiverMergedData(const sacn::MergedData& data)
{
    handleMergedData(data.universe, data.levels);
}

void SACNRemoteInputAdapter::handleMergedData(uint16_t universe, std::span<const uint8_t> levels)
{
    std::vector<RemoteControlValueUpdate> batch;
    ValueUpdatesCallback callback;
    {
        std::lock_guard lock(m_stateLock);
        const SACNInputConfiguration& config = m_activeConfiguration;
        // Packets that arrive while the active configuration is disabled are dropped.
        if (!config.isEnabled)
            return;
        const PersonalityLayout layout = layoutFor(config.personality);
        // In multi mode the universe's distance from the start universe picks the group. In single
        // mode only the start universe decodes to anything.
        DecodedValues values = config.mode == SACNMode::multiUniverse
            ? decodeMultiUniverse(universe, levels, config.startUniverse, layout.masterRows, layout.layerRows)
            : decodeSingleUniverse(universe, levels, config.startUniverse, config.startAddress, config.personality,
                                   layout.masterRows, layout.layerRows);
        // Smoothing runs before the change check, so deduplication compares smoothed values.
        values = applySmoothing(std::move(values));
        if (values.empty())
            return;
        // The map iterates in (group, channel) order: the batch comes out sorted.
        for (const auto& [address, value] : values) {
            // A first-seen address is inserted and sent. Otherwise, with a last value of 128, an
            // incoming 128 is skipped and 130 is stored and sent.
            auto [it, inserted] = m_lastValuesByAddress.try_emplace(address, value);
            if (!inserted) {
                if (it->second == value)
                    continue;
                it->second = value;
            }
            batch.push_back({address, value});
        }
        // Copied under the lock and called after it is released, so the callback can call back
        // into the adapter without blocking on m_stateLock.
        callback = m_onValueUpdates;
    }
    if (!batch.empty() && callback)
        callback(batch);
}

DecodedValues SACNRemoteInputAdapter::applySmoothing(DecodedValues values)
{
    // Caller holds m_stateLock. An empty 16-bit set, as in the standard personality, means nothing
    // to smooth.
    if (!m_activeConfiguration.smoothing || m_sixteenBitAddresses.empty())
        return values;
    // History grows only for 16-bit addresses present in this packet. Its first two values pass
    // through unsmoothed. After that a spike is replaced: 1000, 1002, 65535 hands out 1002.
    for (const CanonicalControlAddress& address : m_sixteenBitAddresses) {
        auto found = values.find(address);
        if (found == values.end())
            continue;
        auto& history = m_glitchHistory[address];
        history.push_back(found->second);
        // Drops the oldest value, keeping a sliding window of the latest three.
        if (history.size() > kSmoothingWindow)
            history.erase(history.begin());
        if (history.size() == kSmoothingWindow)
            found->second = median(history);
    }
    return values;
}

void SACNRemoteInputAdapter::handlePathUpdate()
{
    std::lock_guard lock(m_stateLock);
    // Without receivers there is nothing to move to new interfaces.
    if (!m_activeConfiguration.isEnabled || m_receiversByUniverse.empty())
        return;
    // Compared with their indexes: an interface made anew under the same
    // name needs its memberships joined again.
    auto interfaces = m_dependencies.listInterfaces();
    if (interfaces == m_joinedInterfaces)
        return;
    m_joinedInterfaces = std::move(interfaces);
    const std::set<std::string> names = namesOf(m_joinedInterfaces);
    // Called with m_stateLock held, each receiver gets the same name set.
    for (auto& [universe, receiver] : m_receiversByUniverse)
        receiver->updateInterfaces(names);  // a failure leaves it on its old interfaces
}

std::set<std::string> activeIPv4InterfaceNames()
{
    return namesOf(netmon::activeIPv4Interfaces());
}

std::shared_ptr<SACNRemoteInputAdapter> makeSACNRemoteInputAdapter()
{
    // Empty dependencies take the real ones in the constructor.
    return makeSACNRemoteInputAdapter({});
}

std::shared_ptr<SACNRemoteInputAdapter> makeSACNRemoteInputAdapter(SACNRemoteInputAdapter::Dependencies dependencies)
{
    // Each adapter gets its own delegate queue, which its shutdown() closes.
    return std::make_shared<SACNRemoteInputAdapter>(std::make_shared<SerialQueue>("kel.remote.sacn.delegate"),
                                                    std::move(dependencies));
}

}  // namespace kel::remote
