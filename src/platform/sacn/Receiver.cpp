/*
 * Wraps a ReceiverState, which holds one universe's merger, delegate and interface choice, in a
 * handle that hands start, stop and interface changes to a SocketHub. create() checks the
 * settings, builds the merger settings from them and falls back to the process-wide hub when none
 * is given. The state is shared with the hub, which lists it in its registry from start() until
 * stop(), so the destructor stops the receiver to take it out.
 */
#include "platform/sacn/Receiver.h"

#include "platform/sacn/ReceiverState.h"
#include "platform/sacn/SocketHub.h"

namespace kel::sacn {

std::shared_ptr<Receiver> Receiver::create(ReceiverSettings settings)
{
    if (settings.universe < kMinUniverse || settings.universe > kMaxUniverse)
        return nullptr;
    if (settings.ipMode != IpMode::ipv4 || !settings.deliveryQueue)
        return nullptr;
    // With no hub in the settings, every such receiver uses the one process-wide hub and so the
    // same socket and port.
    auto hub = settings.hub ? std::move(settings.hub) : SocketHub::shared();
    UniverseMerger::Settings mergerSettings;
    mergerSettings.universe = settings.universe;
    mergerSettings.sourceLimit = settings.sourceLimit;
    mergerSettings.filterPreview = settings.filterPreview;
    mergerSettings.filteredSources = std::move(settings.filteredSources);
    // The merger settings are moved in, so the universe is read from them by ReceiverState rather
    // than from `settings`.
    auto state = std::make_shared<ReceiverState>(std::move(mergerSettings));
    state->queue = std::move(settings.deliveryQueue);
    state->interfaceNames = std::move(settings.interfaces);
    return std::shared_ptr<Receiver>(new Receiver(std::move(hub), std::move(state)));
}

Receiver::Receiver(std::shared_ptr<SocketHub> hub, std::shared_ptr<ReceiverState> state)
    : m_hub(std::move(hub))
    , m_state(std::move(state))
{
}

Receiver::~Receiver()
{
    // Unregistering also clears the active flag, so deliveries already queued for this receiver
    // drop out instead of reaching the delegate.
    stop();
}

void Receiver::setDelegate(std::weak_ptr<ReceiverDelegate> delegate)
{
    std::lock_guard lock(m_state->mutex);
    m_state->delegate = std::move(delegate);
}

std::error_code Receiver::start()
{
    return m_hub->registerReceiver(m_state);
}

std::error_code Receiver::updateInterfaces(const std::set<std::string>& names)
{
    return m_hub->setInterfaces(m_state, names);
}

void Receiver::stop()
{
    m_hub->unregisterReceiver(m_state);
}

uint16_t Receiver::universe() const
{
    return m_state->universe;
}

}  // namespace kel::sacn
