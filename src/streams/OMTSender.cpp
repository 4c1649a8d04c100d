/*
 * Creates and drives one OMT sender through the bridge. create loads the runtime from the private
 * library folder, checks the name and asks the bridge for a sender, and reports a reason when any
 * step fails. send passes BGRA pixels with their stride and frame rate, and the destructor
 * destroys the bridge sender.
 */
#include "streams/OMTSender.h"

#include "platform/Log.h"
#include "platform/PixelBuffer.h"
#include "streams/PrivateRuntimePath.h"
#include "streams/bridge/OmtBridge.h"

namespace kel::streams {

namespace {

std::shared_ptr<spdlog::logger> omtSenderLog()
{
    // Made on first use and shared by every later call.
    static auto logger = kel::logger("OMTSender");
    return logger;
}

// A caller that passes no failure pointer gets only the null result.
void fail(SenderFailure* failure, SenderFailure reason)
{
    if (failure)
        *failure = reason;
}

}  // namespace

std::unique_ptr<OMTSender> OMTSender::create(const std::string& name, SenderFailure* failure)
{
    const std::string path = privateRuntimePath("libomt.so");
    // The runtime is loaded before the name is checked, so a missing runtime is reported even for
    // an empty name.
    if (!omt_bridge_load(path.c_str())) {
        fail(failure, SenderFailure::runtimeNotLoaded);
        return nullptr;
    }
    if (name.empty()) {
        fail(failure, SenderFailure::emptyName);
        return nullptr;
    }
    // Starts as runtimeRefused, so a bridge failure that leaves the reason untouched still reports
    // one.
    SenderFailure reason = SenderFailure::runtimeRefused;
    OmtBridgeSender* sender = omt_bridge_sender_create(name.c_str(), &reason);
    if (!sender) {
        fail(failure, reason);
        return nullptr;
    }
    omtSenderLog()->info("OMT sender started as \"{}\"", name);
    return std::unique_ptr<OMTSender>(new OMTSender(sender));
}

OMTSender::OMTSender(OmtBridgeSender* sender)
    : m_sender(sender)
{
}

OMTSender::~OMTSender()
{
    omt_bridge_sender_destroy(m_sender);
}

void OMTSender::send(const PixelBuffer& buffer, std::int32_t frameRateN, std::int32_t frameRateD)
{
    if (buffer.format() != PixelFormat::bgra8 || !buffer.data())
        return;
    omt_bridge_sender_send_bgra(m_sender, buffer.data(), buffer.width(), buffer.height(),
                                static_cast<std::int32_t>(buffer.bytesPerRow()), frameRateN, frameRateD);
}

}  // namespace kel::streams
