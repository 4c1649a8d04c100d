#pragma once

#include "rendering/model/LayerFrameSources.h"
#include "streams/OmtCaptureBackend.h"

#include <memory>
#include <set>
#include <string>

namespace kel::streams {

// Makes the OMT receivers that the receiver pool hands out; callable as the
// pool's factory. A receiver that cannot be made is logged once per address
// until one for that address is made. Main thread; copies share the record
// of addresses already reported.
class OMTReceiverFactory {
public:
    explicit OMTReceiverFactory(OmtCaptureBackend& backend = processOmtCaptureBackend());

    std::shared_ptr<rendering::ReceiverFrameSource> operator()(const std::string& address) const;

private:
    OmtCaptureBackend* m_backend;
    std::shared_ptr<std::set<std::string>> m_reported;
};

}  // namespace kel::streams
