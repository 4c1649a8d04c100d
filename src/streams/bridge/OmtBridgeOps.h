#pragma once

#include "streams/bridge/OmtBridge.h"

// The OMT bridge's operations over an explicit runtime, which the
// process-wide omt_bridge_* functions call with the loaded one. Tests call
// them over fresh loaders.

namespace kel::streams {

struct OmtRuntimeFunctions;

std::uint32_t omtDiscoveryAddresses(const OmtRuntimeFunctions& runtime, char** addresses, std::uint32_t capacity);
OmtBridgeReceiver* omtReceiverCreate(const OmtRuntimeFunctions& runtime, const char* address);
OmtBridgeSender* omtSenderCreate(const OmtRuntimeFunctions& runtime, const char* name, SenderFailure* failure = nullptr);

}  // namespace kel::streams
