#pragma once

#include "rendering/model/LayerFrameSources.h"
#include "streams/NdiCaptureBackend.h"

#include <memory>
#include <set>
#include <string>

namespace kel::streams {

// Makes the NDI receivers that the receiver pool hands out; callable as the
// pool's factory. A receiver that cannot be made is logged once per source
// name until one for that name is made. Main thread; copies share the record
// of names already reported.
class NDIReceiverFactory {
public:
    explicit NDIReceiverFactory(NdiCaptureBackend& backend = processNdiCaptureBackend());

    std::shared_ptr<rendering::ReceiverFrameSource> operator()(const std::string& sourceName) const;

private:
    NdiCaptureBackend* m_backend;
    std::shared_ptr<std::set<std::string>> m_reported;
};

}  // namespace kel::streams
