#pragma once

#include "streams/bridge/SenderFailure.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kel {
class PixelBuffer;
}

namespace kel::streams {

struct OmtBridgeSender;

// One OMT sender announced on the network under a name; destroying it
// withdraws it. Made, used and destroyed on the stream tap's send queue, so it
// has no lock of its own. Owned by the tap.
class OMTSender {
public:
    // Loads the runtime from the private library folder (once per process),
    // then makes the sender. Null, with the reason in `failure`, when the
    // runtime is missing, the name is empty or the runtime refuses or lacks its send functions.
    static std::unique_ptr<OMTSender> create(const std::string& name, SenderFailure* failure = nullptr);
    ~OMTSender();
    OMTSender(const OMTSender&) = delete;
    OMTSender& operator=(const OMTSender&) = delete;

    // Sends a BGRA buffer with its own row stride; returns once the runtime is
    // done with the pixels. Any other format is skipped without a word.
    void send(const PixelBuffer& buffer, std::int32_t frameRateN, std::int32_t frameRateD);

private:
    explicit OMTSender(OmtBridgeSender* sender);
    OmtBridgeSender* m_sender;
};

}  // namespace kel::streams
