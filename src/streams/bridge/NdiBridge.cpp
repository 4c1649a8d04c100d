/*
 * Wraps the dynamically loaded NDI runtime in plain functions for finding sources, receiving video
 * and sending BGRA frames. One process-wide loader holds the runtime's function table. Each
 * finder, receiver and sender keeps a pointer to that table and checks each entry for null before
 * calling it. Receivers are reference-counted: the creator holds one reference and each wrapped
 * frame holds another, so the runtime receiver lives until the last frame is handed back.
 * Frame-triggered teardown can go through a settable hook.
 */
#include "streams/bridge/NdiBridge.h"

#include "platform/Log.h"
#include "streams/bridge/NdiBridgeOps.h"
#include "streams/bridge/NdiRuntimeAbi.h"
#include "streams/bridge/NdiRuntimeLoader.h"

#include <atomic>
#include <mutex>
#include <new>

namespace kel::streams {

using namespace ndiabi;

// Pairs a runtime finder with the table that made it, so destroy goes through the same runtime.
struct NdiBridgeFinder {
    NdiFinder instance;
    const NdiRuntimeTable* runtime;
};

// Lock order: captureMutex, then stateMutex; nothing takes them the other way.
struct NdiBridgeReceiver {
    std::mutex stateMutex;    // guards referenceCount and instance
    std::mutex captureMutex;  // held for the whole of one capture
    // Starts at 1 for the creator, and each wrapped frame adds one. retain raises only a nonzero
    // count, so a receiver that reached 0 is not revived.
    std::uint32_t referenceCount = 1;
    // Set to null under stateMutex when the last reference goes, so any later reader that copies
    // it skips the runtime.
    NdiRecv instance = nullptr;
    const NdiRuntimeTable* runtime = nullptr;
};

// Keeps the frame descriptor and its receiver until the PixelBuffer lets go, because freeing the
// video needs both the instance and this same frame struct.
struct NdiFrameHolder {
    NdiBridgeReceiver* receiver;
    NdiVideoFrameV2 frame;
};

struct NdiBridgeSender {
    NdiSend instance;
    const NdiRuntimeTable* runtime;
};

namespace {

// Caps a received frame at 1 GiB (stride times rows), whatever geometry it states.
constexpr std::uint64_t kMaxFrameBytes = std::uint64_t{1} << 30;

NdiRuntimeLoader& processLoader()
{
    // Never destroyed: the runtime stays loaded until the process ends.
    static auto* loader = new NdiRuntimeLoader({"/usr/local/lib/libndi.so", "/usr/local/lib/libndi.so.6", "libndi.so.6"});
    return *loader;
}

// The hook is copied out under its mutex and called after the lock is released.
struct ReleaseHook {
    std::mutex mutex;
    std::function<void(std::function<void()>)> hook;
};

ReleaseHook& releaseHook()
{
    // Never destroyed, so a frame released during static destruction still finds it.
    static auto* hook = new ReleaseHook;
    return *hook;
}

// Holds a settable time source (the real clock when unset) and the second in which a warning was
// last logged.
struct WarningClock {
    std::mutex mutex;
    std::function<std::time_t()> clock;
    std::atomic<std::time_t> lastSecond{0};
};

WarningClock& warningClock()
{
    static auto* clock = new WarningClock;
    return *clock;
}

// Destroys the runtime receiver if one was left and the runtime offers the call, then frees the
// bridge object; it runs from the release that drops the count to zero.
void tearDown(NdiBridgeReceiver* receiver, NdiRecv instance)
{
    if (instance && receiver->runtime->recv_destroy)
        receiver->runtime->recv_destroy(instance);
    delete receiver;
}

// Drops one reference; the last one tears the receiver down, through the
// release hook when a frame buffer dropped it.
void releaseReference(NdiBridgeReceiver* receiver, bool fromFrame)
{
    // The instance is taken out and nulled under the lock, so later readers see null and not a
    // destroyed handle.
    NdiRecv instance = nullptr;
    {
        std::lock_guard lock(receiver->stateMutex);
        if (receiver->referenceCount > 0)
            --receiver->referenceCount;
        if (receiver->referenceCount > 0)
            return;
        instance = receiver->instance;
        receiver->instance = nullptr;
    }
    std::function<void(std::function<void()>)> hook;
    // Only a frame release goes through the hook; ndi_bridge_receiver_release tears down on the
    // caller's thread.
    if (fromFrame) {
        std::lock_guard lock(releaseHook().mutex);
        hook = releaseHook().hook;
    }
    // Both locks are released by now, and the hook receives the teardown to run when and where it
    // chooses.
    if (hook)
        hook([receiver, instance] { tearDown(receiver, instance); });
    else
        tearDown(receiver, instance);
}

// Hands a video frame back to the runtime when the runtime offers that call.
void freeVideo(const NdiRuntimeTable& runtime, NdiRecv instance, const NdiVideoFrameV2& frame)
{
    if (runtime.recv_free_video_v2)
        runtime.recv_free_video_v2(instance, &frame);
}

std::optional<PixelFormat> formatOf(std::uint32_t fourCC)
{
    // BGRX maps to the same pixel format as BGRA; capture passes a separate flag to the wrap for
    // BGRX.
    if (fourCC == kFourCCBgra || fourCC == kFourCCBgrx)
        return PixelFormat::bgra8;
    if (fourCC == kFourCCUyvy)
        return PixelFormat::uyvy;
    return std::nullopt;
}

// The stride of a usable frame, or 0. Sizes come from the network: every
// product is taken in 64 bits before anything is wrapped.
std::size_t usableStride(const NdiVideoFrameV2& frame, PixelFormat format)
{
    if (!frame.data)
        return 0;
    if (frame.xres < 1 || frame.yres < 1 || frame.xres > PixelBuffer::kMaxSide || frame.yres > PixelBuffer::kMaxSide)
        return 0;
    const std::size_t rowBytes = PixelBuffer::minimumBytesPerRow(format, frame.xres);
    // A stride of 0 or less is treated as packed rows, so the minimum row size is used.
    const std::size_t stride = frame.lineStrideInBytes > 0 ? static_cast<std::size_t>(frame.lineStrideInBytes) : rowBytes;
    // Any truthy result from checkGeometry rejects the frame.
    if (PixelBuffer::checkGeometry(format, frame.xres, frame.yres, stride))
        return 0;
    // For example, 1920×1080 with a stride of 7680 is 8,294,400 bytes, far under the cap.
    if (static_cast<std::uint64_t>(stride) * static_cast<std::uint64_t>(frame.yres) > kMaxFrameBytes)
        return 0;
    return stride;
}

}  // namespace

bool ndi_bridge_load(const char* path)
{
    return processLoader().load(path);
}

const char* ndi_bridge_status()
{
    return processLoader().status();
}

// Takes the table as a parameter instead of reading the process loader. The finder keeps a pointer
// to the table, so the table must outlive it.
NdiBridgeFinder* ndiFinderCreate(const NdiRuntimeTable& runtime)
{
    if (!runtime.find_create_v2)
        return nullptr;
    const NdiFindCreate settings{true, nullptr, nullptr};
    NdiFinder instance = runtime.find_create_v2(&settings);
    if (!instance)
        return nullptr;
    // If the allocation fails, the runtime finder is destroyed so it does not leak.
    auto* finder = new (std::nothrow) NdiBridgeFinder{instance, &runtime};
    if (!finder && runtime.find_destroy)
        runtime.find_destroy(instance);
    return finder;
}

NdiBridgeFinder* ndi_bridge_finder_create()
{
    const NdiRuntimeTable* runtime = processLoader().runtime();
    return runtime ? ndiFinderCreate(*runtime) : nullptr;
}

bool ndi_bridge_finder_wait(NdiBridgeFinder* finder, std::uint32_t timeoutMs)
{
    if (!finder || !finder->runtime->find_wait_for_sources)
        return false;
    return finder->runtime->find_wait_for_sources(finder->instance, timeoutMs);
}

std::uint32_t ndi_bridge_finder_sources(NdiBridgeFinder* finder, NdiBridgeSource* sources, std::uint32_t capacity)
{
    if (!finder || !sources || capacity == 0 || !finder->runtime->find_get_current_sources)
        return 0;
    std::uint32_t count = 0;
    const NdiSource* list = finder->runtime->find_get_current_sources(finder->instance, &count);
    if (!list)
        return 0;
    // Copies at most capacity entries. For example, 12 sources with capacity 8 writes and returns
    // 8.
    const std::uint32_t written = std::min(count, capacity);
    for (std::uint32_t i = 0; i < written; ++i)
        sources[i] = NdiBridgeSource{list[i].name, list[i].urlAddress};
    return written;
}

void ndi_bridge_finder_destroy(NdiBridgeFinder* finder)
{
    if (!finder)
        return;
    if (finder->runtime->find_destroy)
        finder->runtime->find_destroy(finder->instance);
    delete finder;
}

// Asks the runtime for a receiver of the named source in the UYVY/BGRA colour format, without
// video fields, then wraps it with one reference.
NdiBridgeReceiver* ndiReceiverCreate(const NdiRuntimeTable& runtime, const char* sourceName)
{
    if (!sourceName || !runtime.recv_create_v3)
        return nullptr;
    NdiRecvCreateV3 settings{};
    settings.sourceToConnectTo = NdiSource{sourceName, nullptr};
    settings.colorFormat = kColorFormatUyvyBgra;
    settings.bandwidth = kReceiverBandwidth;
    settings.allowVideoFields = false;
    settings.receiverName = "Kelvarin NDI";
    NdiRecv instance = runtime.recv_create_v3(&settings);
    if (!instance)
        return nullptr;
    // If the allocation fails, the runtime receiver is destroyed so it does not leak.
    auto* receiver = new (std::nothrow) NdiBridgeReceiver;
    if (!receiver) {
        if (runtime.recv_destroy)
            runtime.recv_destroy(instance);
        return nullptr;
    }
    receiver->instance = instance;
    receiver->runtime = &runtime;
    logger()->info("NDI receiver created for source {}", sourceName);
    return receiver;
}

NdiBridgeReceiver* ndi_bridge_receiver_create(const char* sourceName)
{
    const NdiRuntimeTable* runtime = processLoader().runtime();
    return runtime ? ndiReceiverCreate(*runtime, sourceName) : nullptr;
}

void ndi_bridge_receiver_retain(NdiBridgeReceiver* receiver)
{
    if (!receiver)
        return;
    // Taken under stateMutex so it cannot race a release that is about to tear the receiver down.
    std::lock_guard lock(receiver->stateMutex);
    if (receiver->referenceCount > 0)
        ++receiver->referenceCount;
}

void ndi_bridge_receiver_release(NdiBridgeReceiver* receiver)
{
    if (receiver)
        releaseReference(receiver, false);
}

// Frees the frame on the runtime only while the receiver still has its instance, then drops the
// frame's reference, which can tear the receiver down through the release hook.
void ndi_bridge_release_frame(NdiFrameHolder* holder)
{
    if (!holder)
        return;
    NdiBridgeReceiver* receiver = holder->receiver;
    NdiRecv instance = nullptr;
    {
        std::lock_guard lock(receiver->stateMutex);
        instance = receiver->instance;
    }
    // The holder's reference keeps the instance alive until it is dropped below.
    if (instance)
        freeVideo(*receiver->runtime, instance, holder->frame);
    delete holder;
    releaseReference(receiver, true);
}

void ndi_bridge_set_wall_clock(std::function<std::time_t()> clock)
{
    auto& state = warningClock();
    std::lock_guard lock(state.mutex);
    state.clock = std::move(clock);
    // Resetting lastSecond lets the next warning log at once under the new clock.
    state.lastSecond.store(0);
}

// Logs at most one unsupported-FourCC warning per clock second. The compare-exchange loop lets
// only the caller that moves lastSecond to now go on to log. For example, three drops in second
// 100 log once, and a drop in second 101 logs again.
void ndi_bridge_log_unsupported_fourcc(std::uint32_t fourCC)
{
    auto& state = warningClock();
    std::time_t now;
    {
        std::lock_guard lock(state.mutex);
        // The clock is read under the mutex, so a concurrent set_wall_clock cannot swap it
        // mid-call.
        now = state.clock ? state.clock() : std::time(nullptr);
    }
    std::time_t last = state.lastSecond.load();
    do {
        if (last == now)
            return;
    } while (!state.lastSecond.compare_exchange_weak(last, now));
    logger()->error("Dropping unsupported NDI video FourCC 0x{:08x}", fourCC);
}

std::shared_ptr<const PixelBuffer> ndi_bridge_receiver_capture(NdiBridgeReceiver* receiver, std::uint32_t timeoutMs)
{
    if (!receiver || !receiver->runtime)
        return nullptr;
    // captureMutex serialises captures on one receiver. stateMutex is held only to copy the
    // instance, so a release never waits for a capture.
    std::lock_guard capture(receiver->captureMutex);
    NdiRecv instance = nullptr;
    {
        std::lock_guard lock(receiver->stateMutex);
        instance = receiver->instance;
    }
    const NdiRuntimeTable& runtime = *receiver->runtime;
    if (!instance || !runtime.recv_capture_v3)
        return nullptr;

    NdiVideoFrameV2 video{};
    NdiAudioFrameV3 audio{};
    NdiMetadataFrame metadata{};
    // The returned type says which of the three frames was filled; audio and metadata are freed
    // and yield no picture.
    const std::int32_t type = runtime.recv_capture_v3(instance, &video, &audio, &metadata, timeoutMs);
    if (type == kFrameTypeAudio && runtime.recv_free_audio_v3) {
        runtime.recv_free_audio_v3(instance, &audio);
        return nullptr;
    }
    if (type == kFrameTypeMetadata && runtime.recv_free_metadata) {
        runtime.recv_free_metadata(instance, &metadata);
        return nullptr;
    }
    // Any other result frees whatever buffers the runtime filled in.
    if (type != kFrameTypeVideo) {
        if (video.data)
            freeVideo(runtime, instance, video);
        if (audio.data && runtime.recv_free_audio_v3)
            runtime.recv_free_audio_v3(instance, &audio);
        if (metadata.data && runtime.recv_free_metadata)
            runtime.recv_free_metadata(instance, &metadata);
        return nullptr;
    }

    const auto format = formatOf(video.fourCC);
    if (!format) {
        // The warning is throttled, but the frame is always freed.
        ndi_bridge_log_unsupported_fourcc(video.fourCC);
        freeVideo(runtime, instance, video);
        return nullptr;
    }
    const std::size_t stride = usableStride(video, *format);
    // A frame with a bad geometry or size is handed back without a picture.
    if (stride == 0) {
        freeVideo(runtime, instance, video);
        return nullptr;
    }
    auto* holder = new (std::nothrow) NdiFrameHolder{receiver, video};
    if (!holder) {
        freeVideo(runtime, instance, video);
        return nullptr;
    }
    // The frame's reference is taken before the wrap, because the wrap's callback drops it.
    ndi_bridge_receiver_retain(receiver);
    // On a failed wrap the callback has already run: the frame is back with
    // the runtime and the holder's reference dropped.
    auto wrapped = PixelBuffer::wrap(*format, video.xres, video.yres, stride, video.data,
                                     [holder] { ndi_bridge_release_frame(holder); },
                                     video.fourCC == kFourCCBgrx);
    if (!wrapped)
        return nullptr;
    return std::move(wrapped).value();
}

std::int32_t ndi_bridge_receiver_connections(NdiBridgeReceiver* receiver)
{
    if (!receiver)
        return 0;
    NdiRecv instance = nullptr;
    {
        std::lock_guard lock(receiver->stateMutex);
        instance = receiver->instance;
    }
    // Returns 0 when the receiver has been torn down or the runtime lacks the call.
    if (!instance || !receiver->runtime->recv_get_no_connections)
        return 0;
    return receiver->runtime->recv_get_no_connections(instance);
}

std::uint64_t ndi_bridge_receiver_dropped_frames(NdiBridgeReceiver* receiver)
{
    if (!receiver)
        return 0;
    NdiRecv instance = nullptr;
    {
        std::lock_guard lock(receiver->stateMutex);
        instance = receiver->instance;
    }
    if (!instance || !receiver->runtime->recv_get_performance)
        return 0;
    NdiRecvPerformance total{};
    NdiRecvPerformance dropped{};
    receiver->runtime->recv_get_performance(instance, &total, &dropped);
    // Only the dropped counters are reported, and a negative count reads as 0.
    return dropped.videoFrames > 0 ? static_cast<std::uint64_t>(dropped.videoFrames) : 0;
}

NdiBridgeSender* ndiSenderCreate(const NdiRuntimeTable& runtime, const char* name)
{
    // A missing name or a runtime without send_create gives null, and nothing is created.
    if (!name || !runtime.send_create)
        return nullptr;
    const NdiSendCreate settings{name, nullptr, false, false};
    NdiSend instance = runtime.send_create(&settings);
    if (!instance)
        return nullptr;
    auto* sender = new (std::nothrow) NdiBridgeSender{instance, &runtime};
    if (!sender) {
        if (runtime.send_destroy)
            runtime.send_destroy(instance);
        return nullptr;
    }
    logger()->info("NDI sender created for source {}", name);
    return sender;
}

NdiBridgeSender* ndi_bridge_sender_create(const char* name)
{
    const NdiRuntimeTable* runtime = processLoader().runtime();
    return runtime ? ndiSenderCreate(*runtime, name) : nullptr;
}

// Sends one BGRA frame. A frame-rate part that is not positive becomes 30000/1000, which is 30
// fps, and a stride that is not positive becomes width×4 (for example, 1920 gives 7680).
void ndi_bridge_sender_send_bgra(NdiBridgeSender* sender, const std::uint8_t* data, std::int32_t width,
                                 std::int32_t height, std::int32_t bytesPerRow, std::int32_t frameRateN,
                                 std::int32_t frameRateD)
{
    if (!sender || !sender->instance || width <= 0 || height <= 0 || !data || !sender->runtime->send_send_video_v2)
        return;
    NdiVideoFrameV2 frame{};
    frame.xres = width;
    frame.yres = height;
    frame.fourCC = kFourCCBgra;
    frame.frameRateN = frameRateN > 0 ? frameRateN : 30000;
    frame.frameRateD = frameRateD > 0 ? frameRateD : 1000;
    // For example, 1920/1080 gives about 1.778.
    frame.pictureAspectRatio = static_cast<float>(width) / static_cast<float>(height);
    frame.frameFormatType = kFrameFormatProgressive;
    frame.timecode = kTimecodeSynthesize;
    // The frame struct takes a non-const pointer, so the const is cast away for this call.
    frame.data = const_cast<std::uint8_t*>(data);
    frame.lineStrideInBytes = bytesPerRow > 0 ? bytesPerRow : width * 4;
    frame.metadata = nullptr;
    frame.timestamp = 0;
    sender->runtime->send_send_video_v2(sender->instance, &frame);
}

void ndi_bridge_sender_destroy(NdiBridgeSender* sender)
{
    if (!sender)
        return;
    // The runtime sender is destroyed only when it exists and the runtime offers the call; the
    // bridge object is freed either way.
    if (sender->instance && sender->runtime->send_destroy)
        sender->runtime->send_destroy(sender->instance);
    delete sender;
}

// An empty hook makes frame releases tear down on the releasing thread.
void ndi_bridge_set_release_hook(std::function<void(std::function<void()>)> hook)
{
    std::lock_guard lock(releaseHook().mutex);
    releaseHook().hook = std::move(hook);
}

}  // namespace kel::streams
