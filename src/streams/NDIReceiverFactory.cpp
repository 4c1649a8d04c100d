#include "streams/NDIReceiverFactory.h"

#include "platform/Log.h"
#include "streams/NDIReceiver.h"

namespace kel::streams {

NDIReceiverFactory::NDIReceiverFactory(NdiCaptureBackend& backend)
    : m_backend(&backend)
    , m_reported(std::make_shared<std::set<std::string>>())
{
}

std::shared_ptr<rendering::ReceiverFrameSource> NDIReceiverFactory::operator()(const std::string& sourceName) const
{
    auto receiver = NDIReceiver::create(sourceName, *m_backend);
    if (receiver) {
        m_reported->erase(sourceName);
        return receiver;
    }
    // A pool asks again for every frame that wants the source; once is enough.
    if (m_reported->insert(sourceName).second)
        kel::logger("NDIReceiver")->warn("The NDI runtime could not create a receiver for \"{}\".", sourceName);
    return nullptr;
}

}  // namespace kel::streams
