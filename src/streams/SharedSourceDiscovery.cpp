// The process-wide discovery objects, over the runtimes in the private
// library folder. Declared by the discovery classes of the model, which has
// no runtime code; defined here beside the bridges. Once stopped at quit an
// instance stays stopped: a later core in the same process (tests) reads its
// last list and its status.

#include "streams/BridgeDiscoveryBackends.h"
#include "streams/PrivateRuntimePath.h"
#include "streams/model/NDISourceDiscovery.h"
#include "streams/model/OMTSourceDiscovery.h"

#include <atomic>

namespace kel::streams {

namespace {

std::atomic<NDISourceDiscovery*> g_sharedNdi{nullptr};
std::atomic<OMTSourceDiscovery*> g_sharedOmt{nullptr};

}  // namespace

std::shared_ptr<NDISourceDiscovery> NDISourceDiscovery::shared(std::shared_ptr<MainExecutor> mainExecutor)
{
    // Made once even under concurrent first calls, and never deleted, so
    // nothing is joined at static destruction.
    static auto* instance = [&] {
        auto* made = new std::shared_ptr<NDISourceDiscovery>(std::make_shared<NDISourceDiscovery>(
            std::make_unique<BridgeNdiDiscoveryBackend>(privateRuntimePath("libndi.so")), std::move(mainExecutor)));
        g_sharedNdi.store(made->get());
        return made;
    }();
    return *instance;
}

void NDISourceDiscovery::stopShared()
{
    if (auto* instance = g_sharedNdi.load())
        instance->stop();
}

std::shared_ptr<OMTSourceDiscovery> OMTSourceDiscovery::shared(std::shared_ptr<MainExecutor> mainExecutor)
{
    static auto* instance = [&] {
        auto* made = new std::shared_ptr<OMTSourceDiscovery>(std::make_shared<OMTSourceDiscovery>(
            std::make_unique<BridgeOmtDiscoveryBackend>(privateRuntimePath("libomt.so")), std::move(mainExecutor)));
        g_sharedOmt.store(made->get());
        return made;
    }();
    return *instance;
}

void OMTSourceDiscovery::stopShared()
{
    if (auto* instance = g_sharedOmt.load())
        instance->stop();
}

}  // namespace kel::streams
