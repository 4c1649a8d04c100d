// Remote batches: store what changed, then bring the dependent parts up to
// date once per batch.
#include "control/AppState.h"

#include "remote/model/RemoteControlTarget.h"

#include <bitset>
#include <variant>

namespace kel::control {

namespace {

// The raw value less one is the bit index in the bitsets below, so a layer whose raw value is 1
// uses bit 0.
std::size_t bit(LayerID layer)
{
    return static_cast<std::size_t>(rawValue(layer) - 1);
}

}  // namespace

void AppState::applyRemoteUpdates(const std::vector<remote::RemoteControlValueUpdate>& updates)
{
    if (m_shutDown || updates.empty())
        return;

    const auto& targets = remote::canonicalTargetMap();
    bool changed = false;
    // The two bitsets gather per layer what follow-up work is due, so that each layer is
    // reconciled or has its playback applied at most once per batch, however many updates in the
    // batch touch it.
    std::bitset<kLayerIDs.size()> reconcile;
    std::bitset<kLayerIDs.size()> playback;

    for (const auto& update : updates) {
        const auto found = targets.find(update.address);
        if (found == targets.end())
            continue;
        const ChannelValue v = update.value;
        if (const auto* master = std::get_if<remote::RemoteControlTarget::Master>(&found->second.target)) {
            ChannelValue& stored = valueOf(m_masterState.values, master->channel);
            // A value equal to the stored one is skipped and does not set changed, so a batch that
            // repeats current values returns below without a save or a snapshot.
            if (stored == v)
                continue;
            stored = v;
            setControlModelValue(m_masterControlModel, master->channel, v);
            changed = true;
            continue;
        }
        // Every target that is not Master is read as Layer; std::get throws bad_variant_access if
        // the variant holds anything else.
        const auto& target = std::get<remote::RemoteControlTarget::Layer>(found->second.target);
        LayerState& state = m_layerStates[target.layer];  // a missing layer starts at zero
        ChannelValue& stored = valueOf(state.values, target.channel);
        if (stored == v)
            continue;
        stored = v;
        // The stored value changes even when the layer has no control model yet; only the model
        // mirror is skipped.
        if (const auto model = m_layerControlModels.find(target.layer); model != m_layerControlModels.end())
            setControlModelValue(*model->second, target.channel, v);
        // Playback channels need only playback applied; a library selection changes the layer's
        // source, so it needs reconciling and then playback.
        if (target.channel == LayerChannel::playback || target.channel == LayerChannel::playbackMode) {
            playback.set(bit(target.layer));
        } else if (target.channel == LayerChannel::librarySelect) {
            reconcile.set(bit(target.layer));
            playback.set(bit(target.layer));
        }
        changed = true;
    }
    if (!changed)
        return;

    // All reconciliation runs before any playback, so playback is applied after each marked
    // layer's source follows its new selection.
    for (const LayerID layer : kLayerIDs) {
        if (reconcile.test(bit(layer)))
            reconcileLayerSource(layer);
    }
    for (const LayerID layer : kLayerIDs) {
        if (playback.test(bit(layer)))
            applyLayerPlayback(layer);
    }
    // Coalesced: a console streaming values would otherwise write and fsync
    // the file for every packet.
    requestControlStateSave();
    // Requested once per batch, after every stored value and source is current.
    requestRenderSnapshot();
}

}  // namespace kel::control
