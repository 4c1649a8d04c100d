#pragma once

#include "platform/netmon/InterfaceMonitoring.h"
#include "platform/netmon/NetworkInterfaces.h"
#include "platform/sacn/Receiver.h"
#include "remote/RemoteInputAdapting.h"
#include "remote/model/DMXLayout.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <set>
#include <string>
#include <vector>

namespace kel {
class SerialQueue;
}

namespace kel::sacn {
class SocketHub;
}

namespace kel::remote {

// Turns sACN input into batches of channel values. For the active
// configuration it runs one receiver per universe on the active IPv4
// interfaces, decodes each merged universe with the personality's layout,
// smooths 16-bit channels when asked (median of the last three values), and
// hands out, sorted, only the values that changed since they were last
// handed out. It follows interface changes with a path monitor.
//
// Threads: apply(), stop() and shutdown() on the main thread; merged data
// arrives on the delegate queue, path updates on its own
// "kel.remote.sacn.path" queue. Every operation holds `m_stateLock` for its
// whole length, including the receiver calls (which never wait for a
// queue); the callback runs on the delegate queue after the lock is
// released.
//
// Owned through std::shared_ptr (receivers hold it weakly as their delegate,
// queued work holds it weakly). The owner calls shutdown() from the main
// thread before releasing it.
class SACNRemoteInputAdapter final : public RemoteInputAdapting,
                                     public sacn::ReceiverDelegate,
                                     public std::enable_shared_from_this<SACNRemoteInputAdapter> {
public:
    using ReceiverFactory = std::function<std::shared_ptr<sacn::UniverseReceiver>(const sacn::ReceiverSettings&)>;
    using InterfaceLister = std::function<std::set<netmon::InterfaceEntry>()>;
    using PathMonitorFactory = std::function<std::unique_ptr<netmon::InterfaceMonitoring>()>;

    // Each left empty takes the real one: receivers on SocketHub::shared(),
    // netmon::activeIPv4Interfaces, netmon::InterfaceMonitor.
    struct Dependencies {
        ReceiverFactory makeReceiver;
        InterfaceLister listInterfaces;
        PathMonitorFactory makePathMonitor;
    };

    // Real receivers on `hub`.
    static ReceiverFactory receiverFactoryOn(std::shared_ptr<sacn::SocketHub> hub);

    explicit SACNRemoteInputAdapter(std::shared_ptr<SerialQueue> delegateQueue, Dependencies dependencies = {});
    ~SACNRemoteInputAdapter() override;

    void setOnValueUpdates(ValueUpdatesCallback callback) override;
    ValueUpdatesCallback onValueUpdates() const override;
    void apply(const SACNInputConfiguration& configuration) override;
    void stop() override;

    // stop(), then cancel and join the path monitor and shut down the path
    // and delegate queues. Main thread, before the last reference goes.
    void shutdown();

    void receiverMergedData(const sacn::MergedData& data) override;

    // Merged levels of one universe (element 0 = DMX slot 1). Delegate queue.
    void handleMergedData(uint16_t universe, std::span<const uint8_t> levels);
    // The interfaces may have changed. Path queue.
    void handlePathUpdate();

private:
    void stopAllReceivers();
    DecodedValues applySmoothing(DecodedValues values);

    const std::shared_ptr<SerialQueue> m_delegateQueue;
    const std::shared_ptr<SerialQueue> m_pathMonitorQueue;
    Dependencies m_dependencies;

    // Lock order: m_stateLock -> the hub's locks (through the receivers).
    mutable std::mutex m_stateLock;
    ValueUpdatesCallback m_onValueUpdates;
    std::map<uint16_t, std::shared_ptr<sacn::UniverseReceiver>> m_receiversByUniverse;
    SACNInputConfiguration m_activeConfiguration;
    std::map<CanonicalControlAddress, uint16_t> m_lastValuesByAddress;
    std::set<netmon::InterfaceEntry> m_joinedInterfaces;
    std::unique_ptr<netmon::InterfaceMonitoring> m_pathMonitor;
    bool m_isMonitoringPath = false;
    std::set<CanonicalControlAddress> m_sixteenBitAddresses;
    std::map<CanonicalControlAddress, std::vector<uint16_t>> m_glitchHistory;
};

// Names of the interfaces that are up, running, not loopback and have an
// IPv4 address, each once; empty when they cannot be read.
std::set<std::string> activeIPv4InterfaceNames();

// The adapter with its own "kel.remote.sacn.delegate" queue and the real
// dependencies.
std::shared_ptr<SACNRemoteInputAdapter> makeSACNRemoteInputAdapter();
// The same with the given dependencies (empty members take the real ones).
std::shared_ptr<SACNRemoteInputAdapter> makeSACNRemoteInputAdapter(SACNRemoteInputAdapter::Dependencies dependencies);

}  // namespace kel::remote
