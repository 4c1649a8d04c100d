/*
 * Connects the program to the OMT runtime. Process-wide functions get the loaded runtime from a
 * loader that is never destroyed, then hand its function set to the omt* helpers. A receiver
 * copies the receive and destroy functions it needs when it is created, and its own mutex keeps
 * capture and teardown apart. Each capture checks the frame that came from the network before
 * copying its rows into a new BGRA pixel buffer. A sender looks up its three functions by symbol
 * when it is created and sends the caller's pixels, with defaults for a missing stride or frame
 * rate. Discovery returns heap copies that the caller gives back through
 * omt_bridge_free_addresses.
 */
#include "streams/bridge/OmtBridge.h"

#include "platform/Log.h"
#include "streams/bridge/OmtBridgeOps.h"
#include "streams/bridge/OmtRuntimeLoader.h"

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <new>
#include <string>

namespace kel::streams {

using namespace omtabi;

// Keeps copies of the runtime's receive and destroy functions, so capture and destroy need no
// further runtime lookup.
struct OmtBridgeReceiver {
    std::mutex mutex;  // held across each capture and the destroy
    // Null once destroy has run; capture checks it under the mutex.
    void* instance = nullptr;
    OmtReceiveDestroy destroy = nullptr;
    OmtReceive receive = nullptr;
    // The receiver's own copy of the caller's address, used in log lines.
    std::string address;
    bool warnedAboutCodec = false;  // guarded by mutex
};

// Its functions come from dlsym on the library, not from the runtime's function set.
struct OmtBridgeSender {
    void* instance;
    OmtSend send;
    OmtSendDestroy destroy;
};

namespace {

// Upper bound of 1 GiB on a received frame's stride times height.
constexpr std::uint64_t kMaxFrameBytes = std::uint64_t{1} << 30;

OmtRuntimeLoader& processLoader()
{
    // Allocated once and never deleted, so it is not destroyed at exit and stays usable for the
    // whole process.
    static auto* loader = new OmtRuntimeLoader({"libomt.so"});
    return *loader;
}

void fail(SenderFailure* failure, SenderFailure reason)
{
    // failure may be null when the caller does not want the reason.
    if (failure)
        *failure = reason;
}

// Sizes come from the network: every product is taken in 64 bits, and only
// the fields that older runtimes also have are read.
bool acceptable(const OmtMediaFrame& frame, std::size_t& stride)
{
    // type is tested as a bit set, so a frame whose type has the video bit set among others still
    // passes.
    if (!(frame.type & kFrameTypeVideo) || !frame.data)
        return false;
    if (frame.width < 1 || frame.height < 1 || frame.width > PixelBuffer::kMaxSide ||
        frame.height > PixelBuffer::kMaxSide)
        return false;
    const std::uint64_t rowBytes = std::uint64_t(frame.width) * 4;
    // A non-positive stride means tightly packed rows. Example: width 1920, stride 0, height 1080
    // gives rowBytes 7680, stride 7680 and a total of 8,294,400, well under the cap.
    const std::uint64_t frameStride = frame.stride > 0 ? std::uint64_t(frame.stride) : rowBytes;
    if (frameStride < rowBytes)
        return false;
    const std::uint64_t total = frameStride * std::uint64_t(frame.height);
    if (total > kMaxFrameBytes)
        return false;
    // A dataLength of zero or less is treated as unknown, so only a positive length shorter than
    // the frame needs is refused.
    if (frame.dataLength > 0 && std::uint64_t(frame.dataLength) < total)
        return false;
    // Written only on success; on refusal the caller's stride is left untouched.
    stride = static_cast<std::size_t>(frameStride);
    return true;
}

}  // namespace

bool omt_bridge_load(const char* path)
{
    return processLoader().load(path);
}

const char* omt_bridge_status()
{
    return processLoader().status();
}

std::uint32_t omtDiscoveryAddresses(const OmtRuntimeFunctions& runtime, char** addresses, std::uint32_t capacity)
{
    // Nothing is written unless there is room for at least one address and the runtime offers
    // discovery.
    if (!addresses || capacity == 0 || !runtime.discoveryGetAddresses)
        return 0;
    std::int32_t count = 0;
    char** list = runtime.discoveryGetAddresses(&count);
    if (!list || count <= 0)
        return 0;
    // At most capacity entries: 5 addresses into capacity 3 writes 3 and returns 3, and the rest
    // are dropped.
    const std::uint32_t written = std::min(static_cast<std::uint32_t>(count), capacity);
    // Each entry is a strdup copy that the caller owns; a null entry, or a failed strdup, leaves
    // null.
    for (std::uint32_t i = 0; i < written; ++i)
        addresses[i] = list[i] ? strdup(list[i]) : nullptr;
    return written;
}

std::uint32_t omt_bridge_discovery_addresses(char** addresses, std::uint32_t capacity)
{
    const OmtRuntimeFunctions* runtime = processLoader().runtime();
    return runtime ? omtDiscoveryAddresses(*runtime, addresses, capacity) : 0;
}

void omt_bridge_free_addresses(char** addresses, std::uint32_t count)
{
    if (!addresses)
        return;
    // free on null does nothing, and each entry is nulled afterwards, so a repeated call frees
    // nothing twice.
    for (std::uint32_t i = 0; i < count; ++i) {
        std::free(addresses[i]);
        addresses[i] = nullptr;
    }
}

OmtBridgeReceiver* omtReceiverCreate(const OmtRuntimeFunctions& runtime, const char* address)
{
    if (!address || !runtime.receiveCreate)
        return nullptr;
    void* instance = runtime.receiveCreate(address, kFrameTypeVideo, kPreferredVideoFormatBgra, kReceiveFlagsNone);
    if (!instance)
        return nullptr;
    auto* receiver = new (std::nothrow) OmtBridgeReceiver;
    // If the wrapper cannot be allocated, the runtime instance is destroyed at once so it does not
    // leak.
    if (!receiver) {
        if (runtime.receiveDestroy)
            runtime.receiveDestroy(instance);
        return nullptr;
    }
    receiver->instance = instance;
    receiver->destroy = runtime.receiveDestroy;
    receiver->receive = runtime.receive;
    receiver->address = address;
    logger()->info("OMT receiver created for address {}", address);
    return receiver;
}

OmtBridgeReceiver* omt_bridge_receiver_create(const char* address)
{
    const OmtRuntimeFunctions* runtime = processLoader().runtime();
    return runtime ? omtReceiverCreate(*runtime, address) : nullptr;
}

std::shared_ptr<const PixelBuffer> omt_bridge_receiver_capture(OmtBridgeReceiver* receiver, std::uint32_t timeoutMs)
{
    if (!receiver)
        return nullptr;
    // Held for the whole capture, so destroy cannot tear the instance down while receive is using
    // it.
    std::lock_guard lock(receiver->mutex);
    if (!receiver->instance || !receiver->receive)
        return nullptr;
    // The runtime takes a signed 32-bit timeout; larger values are clamped, so UINT32_MAX becomes
    // 2147483647 instead of wrapping to a negative value.
    const auto timeout = static_cast<std::int32_t>(std::min<std::uint32_t>(timeoutMs, INT32_MAX));
    const OmtMediaFrame* frame = receiver->receive(receiver->instance, kFrameTypeVideo, timeout);
    std::size_t stride = 0;
    if (!frame || !acceptable(*frame, stride))
        return nullptr;
    // The codec is checked only after the size checks have passed.
    if (frame->codec != kCodecBgra) {
        // Without a word a source in another format would leave its layer
        // black; once per receiver is enough to say why.
        if (!receiver->warnedAboutCodec) {
            receiver->warnedAboutCodec = true;
            logger()->warn("Dropping OMT video frames with codec 0x{:08x} from {}: only BGRA is received",
                           static_cast<std::uint32_t>(frame->codec), receiver->address);
        }
        return nullptr;
    }
    // The rows go into a buffer of the bridge's own, so the returned buffer never points into the
    // runtime's frame memory.
    auto made = PixelBuffer::make(PixelFormat::bgra8, frame->width, frame->height);
    if (!made)
        return nullptr;
    WritablePixelBuffer buffer = std::move(made).value();
    const std::size_t rowBytes = std::size_t(frame->width) * 4;
    const auto* source = static_cast<const std::uint8_t*>(frame->data);
    // Source rows advance by the checked stride and destination rows through row(); only width*4
    // bytes per row are copied, so any row padding is left out.
    for (int y = 0; y < frame->height; ++y)
        std::memcpy(buffer.row(y), source + std::size_t(y) * stride, rowBytes);
    // The buffer is marked opaque unless the frame carries the alpha flag.
    buffer.setOpaque(!(frame->flags & kVideoFlagAlpha));
    return std::move(buffer).publish();
}

void omt_bridge_receiver_destroy(OmtBridgeReceiver* receiver)
{
    if (!receiver)
        return;
    {
        // Taking the mutex waits for any capture in progress to finish.
        std::lock_guard lock(receiver->mutex);
        if (receiver->instance && receiver->destroy)
            receiver->destroy(receiver->instance);
        receiver->instance = nullptr;
    }
    // Deleted only after the lock's scope has closed, because the locked mutex lives inside the
    // object.
    delete receiver;
}

OmtBridgeSender* omtSenderCreate(const OmtRuntimeFunctions& runtime, const char* name, SenderFailure* failure)
{
    // A function set without a library handle counts as not loaded, because the send functions are
    // looked up in the library by name.
    if (!runtime.library) {
        fail(failure, SenderFailure::runtimeNotLoaded);
        return nullptr;
    }
    if (!name || !*name) {
        fail(failure, SenderFailure::emptyName);
        return nullptr;
    }
    auto create = reinterpret_cast<OmtSendCreate>(dlsym(runtime.library, "omt_send_create"));
    auto send = reinterpret_cast<OmtSend>(dlsym(runtime.library, "omt_send"));
    auto destroy = reinterpret_cast<OmtSendDestroy>(dlsym(runtime.library, "omt_send_destroy"));
    if (!create || !send || !destroy) {
        logger()->error("OMT runtime is missing send symbols");
        fail(failure, SenderFailure::missingSendFunctions);
        return nullptr;
    }
    void* instance = create(name, kQualityDefault);
    if (!instance) {
        fail(failure, SenderFailure::runtimeRefused);
        return nullptr;
    }
    // An allocation failure is reported as runtimeRefused after the new instance has been
    // destroyed.
    auto* sender = new (std::nothrow) OmtBridgeSender{instance, send, destroy};
    if (!sender) {
        destroy(instance);
        fail(failure, SenderFailure::runtimeRefused);
        return nullptr;
    }
    logger()->info("OMT sender created for source {}", name);
    return sender;
}

OmtBridgeSender* omt_bridge_sender_create(const char* name, SenderFailure* failure)
{
    const OmtRuntimeFunctions* runtime = processLoader().runtime();
    if (!runtime) {
        fail(failure, SenderFailure::runtimeNotLoaded);
        return nullptr;
    }
    return omtSenderCreate(*runtime, name, failure);
}

void omt_bridge_sender_send_bgra(OmtBridgeSender* sender, const std::uint8_t* data, std::int32_t width,
                                 std::int32_t height, std::int32_t bytesPerRow, std::int32_t frameRateN,
                                 std::int32_t frameRateD)
{
    if (!sender || !sender->instance || !sender->send || width <= 0 || height <= 0 || !data)
        return;
    OmtMediaFrame frame{};
    frame.type = kFrameTypeVideo;
    frame.timestamp = -1;  // the runtime paces the sends
    frame.codec = kCodecBgra;
    frame.width = width;
    frame.height = height;
    // A non-positive bytesPerRow means tightly packed rows of width*4 bytes.
    frame.stride = bytesPerRow > 0 ? bytesPerRow : width * 4;
    frame.flags = 0;
    // A missing rate falls back to 30000/1000, which is 30 frames per second.
    frame.frameRateN = frameRateN > 0 ? frameRateN : 30000;
    frame.frameRateD = frameRateD > 0 ? frameRateD : 1000;
    // For example 1920x1080 gives about 1.778.
    frame.aspectRatio = static_cast<float>(width) / static_cast<float>(height);
    frame.colorSpace = kColorSpaceBt709;
    frame.data = const_cast<std::uint8_t*>(data);
    // The product is taken in 64 bits before it is stored in the runtime's 32-bit field.
    frame.dataLength = static_cast<std::int32_t>(std::int64_t(frame.stride) * height);
    sender->send(sender->instance, &frame);
}

void omt_bridge_sender_destroy(OmtBridgeSender* sender)
{
    if (!sender)
        return;
    // The runtime instance is destroyed before the wrapper is freed.
    if (sender->instance && sender->destroy)
        sender->destroy(sender->instance);
    delete sender;
}

}  // namespace kel::streams
