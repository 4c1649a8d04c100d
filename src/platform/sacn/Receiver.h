#pragma once

#include "platform/sacn/Cid.h"
#include "platform/sacn/UniverseReceiver.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

namespace kel {
class SerialQueue;
}

namespace kel::sacn {

class SocketHub;
struct ReceiverState;

enum class IpMode : uint8_t { ipv4, ipv6, ipv4AndIpv6 };

struct ReceiverSettings {
    IpMode ipMode = IpMode::ipv4;
    std::set<std::string> interfaces;  // empty: every multicast-capable interface
    uint16_t universe = 1;
    std::size_t sourceLimit = 4;
    bool filterPreview = true;
    std::set<Cid> filteredSources;
    std::shared_ptr<SerialQueue> deliveryQueue;
    std::shared_ptr<SocketHub> hub;  // null: SocketHub::shared()
};

// Receives one universe on a SocketHub: joins its multicast group on the
// chosen interfaces, takes unicast from anywhere, merges up to `sourceLimit`
// sources and delivers MergedData to its delegate on the delivery queue.
// Callable from any thread; owned by whoever created it. Destroying it stops
// it.
class Receiver final : public UniverseReceiver {
public:
    // Null for a universe outside 1...63999, a mode other than IPv4, or no
    // delivery queue.
    static std::shared_ptr<Receiver> create(ReceiverSettings settings);
    ~Receiver() override;

    void setDelegate(std::weak_ptr<ReceiverDelegate> delegate) override;
    std::error_code start() override;
    std::error_code updateInterfaces(const std::set<std::string>& names) override;
    void stop() override;

    uint16_t universe() const;

private:
    Receiver(std::shared_ptr<SocketHub> hub, std::shared_ptr<ReceiverState> state);
    std::shared_ptr<SocketHub> m_hub;
    std::shared_ptr<ReceiverState> m_state;
};

}  // namespace kel::sacn
