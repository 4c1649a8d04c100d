/*
 * Builds OMT receivers on a capture backend; the process backend forwards each call to the
 * bridge's receiver functions. Construction starts a ReceiverCaptureLoop with a capture callback
 * (100 ms timeout) and a back-off callback, but no statistics callback. Destruction stops the loop
 * and only then destroys the native receiver.
 */
#include "streams/OMTReceiver.h"

#include "platform/Log.h"
#include "streams/bridge/OmtBridge.h"

#include <QUuid>

namespace kel::streams {

namespace {

std::shared_ptr<spdlog::logger> omtReceiverLog()
{
    static auto logger = kel::logger("OMTReceiver");
    return logger;
}

class OmtBridgeBackend final : public OmtCaptureBackend {
public:
    OmtBridgeReceiver* create(const std::string& address) override
    {
        return omt_bridge_receiver_create(address.c_str());
    }
    std::shared_ptr<const PixelBuffer> capture(OmtBridgeReceiver* receiver, std::uint32_t timeoutMs) override
    {
        return omt_bridge_receiver_capture(receiver, timeoutMs);
    }
    void destroy(OmtBridgeReceiver* receiver) override { omt_bridge_receiver_destroy(receiver); }
};

}  // namespace

OmtCaptureBackend& processOmtCaptureBackend()
{
    // Allocated once and never freed, like the NDI backend, so the reference stays valid for the
    // whole process.
    static auto* backend = new OmtBridgeBackend;
    return *backend;
}

std::shared_ptr<OMTReceiver> OMTReceiver::create(const std::string& address, OmtCaptureBackend& backend)
{
    OmtBridgeReceiver* native = backend.create(address);
    // A null native receiver yields a null result, and no object or loop is made.
    if (!native)
        return nullptr;
    return std::shared_ptr<OMTReceiver>(new OMTReceiver(address, native, backend));
}

OMTReceiver::OMTReceiver(std::string address, OmtBridgeReceiver* native, OmtCaptureBackend& backend)
    : m_address(std::move(address))
    , m_native(native)
    , m_backend(backend)
{
    const std::string label =
        "kel.omt.receiver." + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    OmtCaptureBackend* backendPointer = &m_backend;
    // The statistics step is nullptr: unlike NDIReceiver, nothing is polled or logged per pass.
    m_loop = std::make_unique<ReceiverCaptureLoop>(
        label, [backendPointer, native] { return backendPointer->capture(native, kCaptureTimeoutMs); }, nullptr,
        [backendPointer](std::chrono::milliseconds duration, InterruptibleWait& wait) {
            backendPointer->backOff(duration, wait);
        });
    m_loop->start();
    // Logged only after the loop has started.
    omtReceiverLog()->info("OMT receiver started for address {}", m_address);
}

OMTReceiver::~OMTReceiver()
{
    // The loop stops before destroy, so no capture call uses a destroyed receiver.
    m_loop->stop();
    m_backend.destroy(m_native);
}

}  // namespace kel::streams
