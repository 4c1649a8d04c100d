#pragma once

#include "control/model/ControlValues.h"
#include "control/model/LayerID.h"
#include "remote/model/DMXPersonality.h"
#include "rendering/model/LayerFrameSources.h"
#include "rendering/model/MediaAsset.h"

#include <map>
#include <memory>
#include <optional>

namespace kel::control {

// Everything one render snapshot is built from, copied on the main thread
// when the build is requested, so that the builder never reads the central
// state. The live sources are shared objects, not copies: they guard their
// own state. Whoever drops the last copy of the inputs may drop the last
// reference to a source.
struct SnapshotInputs {
    MasterState masterState;
    // A layer missing here counts as all channels 0.
    std::map<LayerID, LayerState> layerStates;
    // The asset of the slot each layer's librarySelect names; a layer with
    // no entry shows nothing.
    std::map<LayerID, rendering::MediaAsset> layerAssets;
    std::map<LayerID, std::shared_ptr<rendering::PlayableVideoSource>> layerMediaSources;
    std::map<LayerID, std::shared_ptr<rendering::LoadableShaderSource>> layerShaderSources;
    std::map<LayerID, std::shared_ptr<rendering::ReceiverFrameSource>> layerNDIReceivers;
    std::map<LayerID, std::shared_ptr<rendering::ReceiverFrameSource>> layerOMTReceivers;
    bool alternateZeroMode = false;
    remote::DMXPersonality dmxPersonality = remote::DMXPersonality::standard8bit;
};

}  // namespace kel::control
