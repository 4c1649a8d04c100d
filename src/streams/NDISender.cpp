/*
 * Wraps one bridge NDI sender. create loads the runtime from the private runtime path, checks the
 * name and makes the native sender, reporting through `failure` why it returns null. The
 * destructor destroys the native sender, and send forwards BGRA frames with their row stride and
 * frame rate.
 */
#include "streams/NDISender.h"

#include "platform/Log.h"
#include "platform/PixelBuffer.h"
#include "streams/PrivateRuntimePath.h"
#include "streams/bridge/NdiBridge.h"

namespace kel::streams {

namespace {

std::shared_ptr<spdlog::logger> ndiSenderLog()
{
    static auto logger = kel::logger("NDISender");
    return logger;
}

// The failure out-parameter is optional; when it is null, the reason is discarded.
void fail(SenderFailure* failure, SenderFailure reason)
{
    if (failure)
        *failure = reason;
}

}  // namespace

std::unique_ptr<NDISender> NDISender::create(const std::string& name, SenderFailure* failure)
{
    const std::string path = privateRuntimePath("libndi.so");
    // Loading comes first, so an empty name with no runtime reports runtimeNotLoaded.
    if (!ndi_bridge_load(path.c_str())) {
        fail(failure, SenderFailure::runtimeNotLoaded);
        return nullptr;
    }
    if (name.empty()) {
        fail(failure, SenderFailure::emptyName);
        return nullptr;
    }
    NdiBridgeSender* sender = ndi_bridge_sender_create(name.c_str());
    if (!sender) {
        fail(failure, SenderFailure::runtimeRefused);
        return nullptr;
    }
    ndiSenderLog()->info("NDI sender started as \"{}\"", name);
    return std::unique_ptr<NDISender>(new NDISender(sender));
}

NDISender::NDISender(NdiBridgeSender* sender)
    : m_sender(sender)
{
}

NDISender::~NDISender()
{
    ndi_bridge_sender_destroy(m_sender);
}

void NDISender::send(const PixelBuffer& buffer, std::int32_t frameRateN, std::int32_t frameRateD)
{
    // Frames in any other format, or without data, are skipped silently.
    if (buffer.format() != PixelFormat::bgra8 || !buffer.data())
        return;
    ndi_bridge_sender_send_bgra(m_sender, buffer.data(), buffer.width(), buffer.height(),
                                static_cast<std::int32_t>(buffer.bytesPerRow()), frameRateN, frameRateD);
}

}  // namespace kel::streams
