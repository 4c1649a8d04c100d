#pragma once

#include "platform/Observable.h"
#include "streams/ui/SourceConfigurationForm.h"

namespace kel::streams {
class OMTConfigurationModel;
class SourceSlotEditing;
}  // namespace kel::streams

namespace kel::streams::ui {

// The OMT window's content: the form bound to its model and to the model's
// discovery. The picker is rebuilt whenever the listed sources or the choice
// change, without choosing anything; only the operator's pick reaches the
// model. GUI thread only; a child of its window, which owns the model and
// destroys this view before it.
class OMTConfigurationView final : public SourceConfigurationForm {
public:
    OMTConfigurationView(OMTConfigurationModel& model, SourceSlotEditing& editing, QWidget* parent);

private:
    void rebuildRows();

    OMTConfigurationModel& m_model;
    Subscription m_sourcesChanged;
    Subscription m_selectionChanged;
    Subscription m_receiverChanged;
};

}  // namespace kel::streams::ui
