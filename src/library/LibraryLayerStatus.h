#pragma once

#include "control/model/ControlValues.h"
#include "control/model/LayerID.h"
#include "platform/Observable.h"
#include "platform/Throttle.h"

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace kel {
class MainTimer;
}

namespace kel::control {
class LayerControlModel;
}

namespace kel::library {

struct LayerSelectionInfo {
    control::LayerID layer = control::LayerID::l1;
    // The layer's intensity is not 0.
    bool isActive = false;

    bool operator==(const LayerSelectionInfo&) const = default;
};

// From a library-select value to the layers that select it, in layer order.
// Keys are raw channel values, 1–65535, also those that name no slot; a value
// that no layer selects has no entry.
using SelectionMap = std::map<int, std::vector<LayerSelectionInfo>>;

// Which layers show which library slot, for the slot tiles. Follows the four
// layer control models and publishes a new map at most every 100 ms, the
// newest one last, so a flood of DMX changes redraws the grid at most ten
// times a second. Maps equal to the one before are not published. Main thread
// only; the central state owns it, and the models and the timer outlive it.
class LibraryLayerStatus {
public:
    static constexpr std::chrono::milliseconds kInterval{100};

    explicit LibraryLayerStatus(MainTimer& timer);
    LibraryLayerStatus(const LibraryLayerStatus&) = delete;
    LibraryLayerStatus& operator=(const LibraryLayerStatus&) = delete;

    // Follows l1 to l4 from now on; the map of their current values is
    // published at once. Only the first call counts.
    void bind(control::LayerControlModel& l1, control::LayerControlModel& l2, control::LayerControlModel& l3,
              control::LayerControlModel& l4);

    const SelectionMap& selectionMap() const { return m_selectionMap.get(); }
    // The current map at once, then every published one.
    [[nodiscard]] Subscription subscribeSelectionMap(std::function<void(const SelectionMap&)> fn);

    // For the pairs in the order given: a layer whose library-select value is
    // 0 is skipped, any other is appended under that value, active when its
    // intensity is not 0.
    static SelectionMap buildSelectionMap(const std::vector<std::pair<control::LayerID, control::LayerValues>>& layers);

private:
    void valuesChanged();

    Observable<SelectionMap> m_selectionMap;
    std::array<std::optional<control::LayerValues>, 4> m_values;
    std::optional<SelectionMap> m_lastBuilt;
    SelectionMap m_latest;
    bool m_bound = false;
    bool m_subscribing = false;
    Throttle m_throttle;
    std::vector<Subscription> m_subscriptions;  // last: cancelled before the rest goes
};

}  // namespace kel::library
