#pragma once

#include "control/model/ControlModel.h"

namespace kel::control {

// Observable mirror of the master channel values; starts with all 17 at 0.
// Main thread only; the central state owns it. Change one channel with
// setControlModelValue.
class MasterControlModel final : public ControlModel<MasterChannel, MasterValues> {
public:
    MasterControlModel() = default;
};

}  // namespace kel::control
