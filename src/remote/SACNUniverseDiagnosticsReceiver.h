#pragma once

#include "platform/sacn/ReceiverDelegate.h"
#include "remote/SACNRemoteInputAdapter.h"
#include "remote/SACNUniverseDiagnosticsReceiving.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace kel {
class SerialQueue;
}

namespace kel::remote {

// Listens to sACN a second time, for diagnostics only: one receiver per
// target universe (on every interface, never following interface changes),
// reporting the raw merged levels of each packet to onMergedData. A universe
// whose receiver cannot be made or started is not watched; nothing is logged.
//
// Threads: the operations run on the main thread under `m_stateLock`;
// packets arrive on its own "kel.remote.sacn.diagnostics.delegate" queue,
// where the callback runs without the lock.
//
// Owned through std::shared_ptr (receivers hold it weakly as their
// delegate). The owner calls shutdown() on the main thread before releasing
// it.
class SACNUniverseDiagnosticsReceiver final : public SACNUniverseDiagnosticsReceiving,
                                              public sacn::ReceiverDelegate,
                                              public std::enable_shared_from_this<SACNUniverseDiagnosticsReceiver> {
public:
    using ReceiverFactory = SACNRemoteInputAdapter::ReceiverFactory;

    // Empty: real receivers on SocketHub::shared().
    explicit SACNUniverseDiagnosticsReceiver(ReceiverFactory makeReceiver = {});
    ~SACNUniverseDiagnosticsReceiver() override;  // shutdown()

    void setTargetUniverses(std::vector<uint16_t> universes) override;
    void start() override;
    void stop() override;
    void setOnMergedData(MergedDataCallback callback) override;
    void shutdown() override;

    void receiverMergedData(const sacn::MergedData& data) override;

    std::vector<uint16_t> targetUniverses() const;
    bool isRunning() const;
    const std::shared_ptr<SerialQueue>& delegateQueue() const { return m_delegateQueue; }

private:
    void startReceivers();  // m_stateLock held
    void stopReceivers();   // m_stateLock held

    ReceiverFactory m_makeReceiver;
    MergedDataCallback m_onMergedData;  // written once before the first start
    const std::shared_ptr<SerialQueue> m_delegateQueue;

    // Lock order: m_stateLock -> the hub's locks (through the receivers),
    // which never wait for the delivery queue.
    mutable std::mutex m_stateLock;
    std::vector<uint16_t> m_targetUniverses{1};
    std::map<uint16_t, std::shared_ptr<sacn::UniverseReceiver>> m_receivers;
    bool m_isRunning = false;
};

}  // namespace kel::remote
