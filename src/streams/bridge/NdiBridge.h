#pragma once

#include "platform/PixelBuffer.h"

#include <cstdint>
#include <functional>
#include <memory>

// The NDI runtime, reached through the process-wide loader: plain functions
// over opaque handles. Every function checks its handles and the runtime (and
// the table member it needs) first and quietly gives null, 0 or false when
// something is missing. Callable from any thread; a finder and a sender are
// used from one thread at a time, and a receiver's creator releases it only
// after its last capture has returned.

namespace kel::streams {

struct NdiBridgeFinder;
struct NdiBridgeReceiver;
struct NdiBridgeSender;

// A source as the runtime lists it; both texts belong to the runtime and stay
// valid only until the next sources call on that finder or its destruction.
struct NdiBridgeSource {
    const char* name = nullptr;
    const char* urlAddress = nullptr;
};

// The one load attempt of the process, with `path` tried first.
bool ndi_bridge_load(const char* path);
// The load's status text; "NDI runtime not loaded" before the attempt ends.
const char* ndi_bridge_status();

NdiBridgeFinder* ndi_bridge_finder_create();
bool ndi_bridge_finder_wait(NdiBridgeFinder* finder, std::uint32_t timeoutMs);
std::uint32_t ndi_bridge_finder_sources(NdiBridgeFinder* finder, NdiBridgeSource* sources, std::uint32_t capacity);
void ndi_bridge_finder_destroy(NdiBridgeFinder* finder);

// A receiver with one reference, its creator's.
NdiBridgeReceiver* ndi_bridge_receiver_create(const char* sourceName);
// The next video frame as a buffer over the runtime's own memory (no copy),
// or null. The buffer keeps the receiver alive; the frame goes back to the
// runtime when the buffer's last reference goes.
std::shared_ptr<const PixelBuffer> ndi_bridge_receiver_capture(NdiBridgeReceiver* receiver, std::uint32_t timeoutMs);
std::int32_t ndi_bridge_receiver_connections(NdiBridgeReceiver* receiver);
std::uint64_t ndi_bridge_receiver_dropped_frames(NdiBridgeReceiver* receiver);
// Drops the creator's reference; the receiver goes when no buffer holds it.
void ndi_bridge_receiver_release(NdiBridgeReceiver* receiver);

NdiBridgeSender* ndi_bridge_sender_create(const char* name);
// Returns when the runtime is done with the pixels.
void ndi_bridge_sender_send_bgra(NdiBridgeSender* sender, const std::uint8_t* data, std::int32_t width,
                                 std::int32_t height, std::int32_t bytesPerRow, std::int32_t frameRateN,
                                 std::int32_t frameRateD);
void ndi_bridge_sender_destroy(NdiBridgeSender* sender);

// Where a receiver's final teardown runs when the last frame buffer that held
// it is dropped: that can be the render thread or a window's thread, where no
// receiver may be destroyed, so the hook hands the teardown elsewhere. Without
// a hook the teardown runs in place. Process-wide; replaces the previous hook.
void ndi_bridge_set_release_hook(std::function<void(std::function<void()>)> hook);

}  // namespace kel::streams
