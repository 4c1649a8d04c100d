#pragma once

#include "library/ui/SlotWindowPresenting.h"

namespace kel::library {

// Stands in for the shader editor and the NDI and OMT source windows until
// those windows exist: every request opens nothing. One instance can serve
// all three roles. GUI thread; owned by the application, which hands
// references to each Library window it makes.
class NoSlotWindowPresenter final : public ShaderEditorPresenting, public SourceConfigurationPresenting {
public:
    void open(int slot) override;
    void present(int slot) override;
};

}  // namespace kel::library
