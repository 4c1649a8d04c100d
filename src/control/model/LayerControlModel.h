#pragma once

#include "control/model/ControlModel.h"
#include "control/model/LayerID.h"

namespace kel::control {

// Observable mirror of one layer's channel values; starts with all 20 at 0.
// The layer is fixed at creation. Main thread only; the central state owns
// one per layer. Change one channel with setControlModelValue.
class LayerControlModel final : public ControlModel<LayerChannel, LayerValues> {
public:
    explicit LayerControlModel(LayerID layer)
        : m_layer(layer)
    {
    }

    LayerID layer() const { return m_layer; }

private:
    LayerID m_layer;
};

}  // namespace kel::control
