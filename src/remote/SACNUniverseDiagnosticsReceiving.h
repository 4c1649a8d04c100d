#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace kel::remote {

// How the remote-input coordinator holds the diagnostics listener: one sACN
// receiver per target universe, reporting the raw merged levels of every
// packet. Implementations are objects shared by reference; every operation
// but the callback runs on the main thread.
class SACNUniverseDiagnosticsReceiving {
public:
    // Universe and its merged levels (element 0 = DMX slot 1), on the
    // delivery queue.
    using MergedDataCallback = std::function<void(uint16_t universe, const std::vector<uint8_t>& levels)>;

    virtual ~SACNUniverseDiagnosticsReceiving() = default;

    // Empty becomes [1]. While running, every receiver is restarted for the
    // new list, also when it equals the old one.
    virtual void setTargetUniverses(std::vector<uint16_t> universes) = 0;
    // Starts the receivers unless running.
    virtual void start() = 0;
    // Stops the receivers; idempotent.
    virtual void stop() = 0;
    // Set once, before the first start.
    virtual void setOnMergedData(MergedDataCallback callback) = 0;
    // stop(), then join the delivery queue. Idempotent; the last call.
    virtual void shutdown() = 0;
};

}  // namespace kel::remote
