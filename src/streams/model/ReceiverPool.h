#pragma once

#include "rendering/model/LayerFrameSources.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace kel::streams {

// Hands out one live receiver per key (an NDI source name or an OMT address)
// however many layers and windows ask for it, remembering each only weakly:
// a receiver lives as long as somebody other than the pool holds it. Keys come
// from the network and are used as map keys only. Main thread only; no lock.
class ReceiverPool {
public:
    using Receiver = rendering::ReceiverFrameSource;
    // Makes a receiver for a key, or none when it cannot be made.
    using Factory = std::function<std::shared_ptr<Receiver>(const std::string&)>;
    using RuntimeAvailable = std::function<bool()>;

    ReceiverPool(RuntimeAvailable runtimeAvailable, Factory factory);

    // None while the runtime is unavailable or the key is empty; the live
    // cached receiver when there is one; otherwise a new one from the factory
    // (none, and the table unchanged, when it gives none). Making one also
    // drops the entries whose receivers are gone.
    std::shared_ptr<Receiver> receiver(const std::string& key);

    // Entries in the table, dead ones included until the next creation.
    std::size_t entryCount() const { return m_receivers.size(); }

private:
    RuntimeAvailable m_runtimeAvailable;
    Factory m_factory;
    std::map<std::string, std::weak_ptr<Receiver>> m_receivers;
};

}  // namespace kel::streams
