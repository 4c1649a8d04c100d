#pragma once

#include "platform/sacn/MergedData.h"

namespace kel::sacn {

// Receives what a Receiver has merged, on the receiver's delivery queue.
// Receivers hold their delegate weakly.
class ReceiverDelegate {
public:
    virtual ~ReceiverDelegate() = default;
    virtual void receiverMergedData(const MergedData& data) = 0;
};

}  // namespace kel::sacn
