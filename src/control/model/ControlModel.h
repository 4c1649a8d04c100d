#pragma once

#include "control/model/ControlValues.h"
#include "platform/Observable.h"

#include <functional>
#include <utility>

namespace kel::control {

// Observable mirror of one set of channel values (the master's or a layer's).
// Every change first emits objectChanged, then publishes the new values once.
// Main thread only; owned by the central state. Use MasterControlModel or
// LayerControlModel.
template <typename Channel, typename Values>
class ControlModel {
public:
    using ChannelType = Channel;
    using ValuesType = Values;

    ControlModel(const ControlModel&) = delete;
    ControlModel& operator=(const ControlModel&) = delete;

    const Values& values() const { return m_values.get(); }
    ChannelValue value(Channel channel) const { return valueOf(m_values.get(), channel); }

    // Replaces all values: one change signal, one publication (also when
    // nothing differs).
    void setValues(Values values)
    {
        m_objectChanged.emit();
        m_values.set(std::move(values));
    }

    // Receives the current values at once, then every publication.
    [[nodiscard]] Subscription subscribeValues(std::function<void(const Values&)> fn)
    {
        return m_values.subscribe(std::move(fn));
    }

    // Receives only publications whose values differ from the last ones seen.
    [[nodiscard]] Subscription subscribeValueChanges(std::function<void(const Values&)> fn)
    {
        return subscribeChanges(m_values, std::move(fn));
    }

    // Emitted before each publication.
    [[nodiscard]] Subscription connectObjectChanged(std::function<void()> fn)
    {
        return m_objectChanged.connect(std::move(fn));
    }

protected:
    ControlModel()
        : m_values(Values{})
    {
    }
    ~ControlModel() = default;

private:
    Observable<Values> m_values;
    Signal<> m_objectChanged;
};

// Sets one channel of a model. An equal value does nothing (no signal, no
// publication); any other value is one change signal and one publication.
template <typename Channel, typename Values>
void setControlModelValue(ControlModel<Channel, Values>& model, Channel channel, ChannelValue value)
{
    if (model.value(channel) == value)
        return;
    Values next = model.values();
    valueOf(next, channel) = value;
    model.setValues(std::move(next));
}

}  // namespace kel::control
