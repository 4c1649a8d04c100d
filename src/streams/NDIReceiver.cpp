/*
 * Builds NDI receivers on a capture backend; the process backend forwards each call to the
 * bridge's receiver functions. Construction starts a ReceiverCaptureLoop with three callbacks,
 * each bound to the backend and the native receiver: capture a frame with a 100 ms timeout, log
 * connection and drop changes, and back off. Destruction stops the loop before releasing the
 * native receiver, so no callback runs on a released receiver.
 */
#include "streams/NDIReceiver.h"

#include "platform/Log.h"
#include "streams/bridge/NdiBridge.h"

#include <QUuid>

namespace kel::streams {

namespace {

std::shared_ptr<spdlog::logger> ndiReceiverLog()
{
    static auto logger = kel::logger("NDIReceiver");
    return logger;
}

class BridgeBackend final : public NdiCaptureBackend {
public:
    NdiBridgeReceiver* create(const std::string& sourceName) override
    {
        return ndi_bridge_receiver_create(sourceName.c_str());
    }
    std::shared_ptr<const PixelBuffer> capture(NdiBridgeReceiver* receiver, std::uint32_t timeoutMs) override
    {
        return ndi_bridge_receiver_capture(receiver, timeoutMs);
    }
    std::int32_t connections(NdiBridgeReceiver* receiver) override { return ndi_bridge_receiver_connections(receiver); }
    std::uint64_t droppedFrames(NdiBridgeReceiver* receiver) override
    {
        return ndi_bridge_receiver_dropped_frames(receiver);
    }
    void release(NdiBridgeReceiver* receiver) override { ndi_bridge_receiver_release(receiver); }
};

// Touched only by the capture loop.
struct Statistics {
    // Starts at -1 so that the first pass logs whatever real count it reads, 0 included.
    std::int32_t lastConnectionCount = -1;
    std::uint64_t lastDroppedFrames = 0;
};

}  // namespace

NdiCaptureBackend& processNdiCaptureBackend()
{
    // Allocated once and never freed, so the reference handed out stays valid for the whole
    // process.
    static auto* backend = new BridgeBackend;
    return *backend;
}

std::shared_ptr<NDIReceiver> NDIReceiver::create(const std::string& sourceName, NdiCaptureBackend& backend)
{
    // A null native receiver yields a null result, and no object or loop is made.
    NdiBridgeReceiver* native = backend.create(sourceName);
    if (!native)
        return nullptr;
    return std::shared_ptr<NDIReceiver>(new NDIReceiver(sourceName, native, backend));
}

NDIReceiver::NDIReceiver(std::string sourceName, NdiBridgeReceiver* native, NdiCaptureBackend& backend)
    : m_sourceName(std::move(sourceName))
    , m_native(native)
    , m_backend(backend)
{
    // Each receiver gets a unique queue label from a fresh uppercase UUID.
    const std::string label =
        "kel.ndi.receiver." + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    // Owned by the statistics callback's captures, so it lives as long as the loop keeps that
    // callback.
    auto statistics = std::make_shared<Statistics>();
    // The callbacks capture plain pointers, not `this`; the destructor stops the loop before the
    // native receiver is released.
    NdiCaptureBackend* backendPointer = &m_backend;
    m_loop = std::make_unique<ReceiverCaptureLoop>(
        label, [backendPointer, native] { return backendPointer->capture(native, kCaptureTimeoutMs); },
        [backendPointer, native, statistics, name = m_sourceName] {
            const std::int32_t connections = backendPointer->connections(native);
            const std::uint64_t dropped = backendPointer->droppedFrames(native);
            // For example, connection counts 0 then 2 log once, at 2. Drop totals 5 then 5 log
            // nothing, and 5 then 7 log 7.
            const auto previousConnections = std::exchange(statistics->lastConnectionCount, connections);
            const auto previousDropped = std::exchange(statistics->lastDroppedFrames, dropped);
            if (connections != previousConnections)
                ndiReceiverLog()->info("NDI source {} connection count: {}", name, connections);
            if (dropped > previousDropped)
                ndiReceiverLog()->error("NDI source {} dropped frames: {}", name, dropped);
        },
        [backendPointer](std::chrono::milliseconds duration, InterruptibleWait& wait) {
            backendPointer->backOff(duration, wait);
        });
    m_loop->start();
}

NDIReceiver::~NDIReceiver()
{
    // Stopping first means no capture or statistics call is left running on the receiver being
    // released.
    m_loop->stop();
    m_backend.release(m_native);
}

}  // namespace kel::streams
