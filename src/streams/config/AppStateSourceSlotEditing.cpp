/*
 * Forwards each slot-editing call to the application state or to the release queue, locking the
 * matching weak reference afresh for each call so neither is kept alive between calls. The class
 * holds no state beyond those two references.
 */
#include "streams/config/AppStateSourceSlotEditing.h"

#include "control/AppState.h"
#include "platform/DeferredRelease.h"

namespace kel::streams {

namespace {

bool isLibrarySlot(int slot)
{
    // Library slots run from 1 to 255 inclusive; 0, negatives and 256 read as empty without asking
    // the store.
    return slot >= 1 && slot <= 255;
}

}  // namespace

AppStateSourceSlotEditing::AppStateSourceSlotEditing(std::weak_ptr<control::AppState> state,
                                                     std::weak_ptr<DeferredRelease> release)
    : m_state(std::move(state))
    , m_release(std::move(release))
{
}

std::optional<rendering::MediaAsset> AppStateSourceSlotEditing::assetInSlot(int slot) const
{
    auto state = m_state.lock();
    if (!state || !isLibrarySlot(slot))
        return std::nullopt;
    // The store's answer is returned as is and may itself be empty.
    return state->libraryStore().asset(slot);
}

std::shared_ptr<rendering::ReceiverFrameSource> AppStateSourceSlotEditing::ndiReceiver(const std::string& sourceName)
{
    auto state = m_state.lock();
    return state ? state->ndiReceiverPool().receiverFor(sourceName) : nullptr;
}

std::shared_ptr<rendering::ReceiverFrameSource> AppStateSourceSlotEditing::omtReceiver(const std::string& address)
{
    auto state = m_state.lock();
    // The OMT pool is keyed by address, where the NDI pool above is keyed by source name.
    return state ? state->omtReceiverPool().receiverForAddress(address) : nullptr;
}

void AppStateSourceSlotEditing::assignNDISource(const NDISourceDescriptor& descriptor,
                                                std::shared_ptr<const PixelBuffer> frame, int slot)
{
    if (auto state = m_state.lock())
        state->assignNDISource(descriptor, std::move(frame), slot);
}

void AppStateSourceSlotEditing::assignOMTSource(const OMTSourceDescriptor& descriptor,
                                                std::shared_ptr<const PixelBuffer> frame, int slot)
{
    if (auto state = m_state.lock())
        state->assignOMTSource(descriptor, std::move(frame), slot);
}

void AppStateSourceSlotEditing::releaseLater(std::shared_ptr<const void> reference)
{
    // When the queue cannot be locked, `reference` is destroyed as this function returns, so its
    // last owner may be torn down on the calling thread.
    if (auto release = m_release.lock())
        release->release(std::move(reference));
}

}  // namespace kel::streams
