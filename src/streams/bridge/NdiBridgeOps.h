#pragma once

#include "streams/bridge/NdiBridge.h"

#include <ctime>

// The NDI bridge's operations over an explicit runtime table, which the
// process-wide ndi_bridge_* functions call with the loaded runtime. Tests call
// them over fresh loaders to reach tables with holes. Handles carry the table
// they were made with, so the other operations need none.

namespace kel::streams {

namespace ndiabi {
struct NdiRuntimeTable;
}

NdiBridgeFinder* ndiFinderCreate(const ndiabi::NdiRuntimeTable& runtime);
NdiBridgeReceiver* ndiReceiverCreate(const ndiabi::NdiRuntimeTable& runtime, const char* sourceName);
NdiBridgeSender* ndiSenderCreate(const ndiabi::NdiRuntimeTable& runtime, const char* name);

// One more reference on a receiver, while it still has one.
void ndi_bridge_receiver_retain(NdiBridgeReceiver* receiver);
// The release callback of a handed-out frame buffer.
struct NdiFrameHolder;
void ndi_bridge_release_frame(NdiFrameHolder* holder);
// At most one error line per wall-clock second, over all receivers.
void ndi_bridge_log_unsupported_fourcc(std::uint32_t fourCC);
// The wall clock of that warning (default time(nullptr)); null restores it.
void ndi_bridge_set_wall_clock(std::function<std::time_t()> clock);

}  // namespace kel::streams
