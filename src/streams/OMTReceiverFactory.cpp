#include "streams/OMTReceiverFactory.h"

#include "platform/Log.h"
#include "streams/OMTReceiver.h"

namespace kel::streams {

OMTReceiverFactory::OMTReceiverFactory(OmtCaptureBackend& backend)
    : m_backend(&backend)
    , m_reported(std::make_shared<std::set<std::string>>())
{
}

std::shared_ptr<rendering::ReceiverFrameSource> OMTReceiverFactory::operator()(const std::string& address) const
{
    auto receiver = OMTReceiver::create(address, *m_backend);
    if (receiver) {
        m_reported->erase(address);
        return receiver;
    }
    // A pool asks again for every frame that wants the source; once is enough.
    if (m_reported->insert(address).second)
        kel::logger("OMTReceiver")->warn("The OMT runtime could not create a receiver for \"{}\".", address);
    return nullptr;
}

}  // namespace kel::streams
