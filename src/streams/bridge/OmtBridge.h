#pragma once

#include "platform/PixelBuffer.h"
#include "streams/bridge/SenderFailure.h"

#include <cstdint>
#include <memory>

// The OMT runtime, reached through the process-wide loader: the twin of the
// NDI bridge. Received frames are copied (the runtime keeps its memory only
// until the next receive), so an OMT receiver needs no reference count.
// Callable from any thread; a sender is used from one thread at a time.

namespace kel::streams {

struct OmtBridgeReceiver;
struct OmtBridgeSender;

bool omt_bridge_load(const char* path);
// The load's status text; "OMT runtime not loaded" before the attempt ends.
const char* omt_bridge_status();

// Fresh copies of up to `capacity` listed addresses, owned by the caller and
// given back with omt_bridge_free_addresses.
std::uint32_t omt_bridge_discovery_addresses(char** addresses, std::uint32_t capacity);
void omt_bridge_free_addresses(char** addresses, std::uint32_t count);

OmtBridgeReceiver* omt_bridge_receiver_create(const char* address);
// A BGRA copy of the next video frame, or null.
std::shared_ptr<const PixelBuffer> omt_bridge_receiver_capture(OmtBridgeReceiver* receiver, std::uint32_t timeoutMs);
// Waits for a capture in progress on that receiver.
void omt_bridge_receiver_destroy(OmtBridgeReceiver* receiver);

// `failure`, when given, says why no sender was made.
OmtBridgeSender* omt_bridge_sender_create(const char* name, SenderFailure* failure = nullptr);
void omt_bridge_sender_send_bgra(OmtBridgeSender* sender, const std::uint8_t* data, std::int32_t width,
                                 std::int32_t height, std::int32_t bytesPerRow, std::int32_t frameRateN,
                                 std::int32_t frameRateD);
void omt_bridge_sender_destroy(OmtBridgeSender* sender);

}  // namespace kel::streams
