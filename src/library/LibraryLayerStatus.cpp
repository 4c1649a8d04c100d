/*
 * Collects the newest values of the four layer models, rebuilds the selection map whenever one
 * changes, and hands a map that differs from the last built one to a throttle that publishes
 * m_latest to the observable. Nothing is built until bind runs.
 */
#include "library/LibraryLayerStatus.h"

#include "control/model/LayerControlModel.h"

namespace kel::library {

LibraryLayerStatus::LibraryLayerStatus(MainTimer& timer)
    : m_throttle(timer, kInterval, [this] { m_selectionMap.set(m_latest); })
{
}

void LibraryLayerStatus::bind(control::LayerControlModel& l1, control::LayerControlModel& l2,
                              control::LayerControlModel& l3, control::LayerControlModel& l4)
{
    if (m_bound)
        return;
    m_bound = true;
    // Values delivered while subscribing are only recorded: the first map is
    // built once every model has handed over its values.
    m_subscribing = true;
    control::LayerControlModel* models[] = {&l1, &l2, &l3, &l4};
    for (std::size_t i = 0; i < m_values.size(); ++i) {
        m_subscriptions.push_back(models[i]->subscribeValues([this, i](const control::LayerValues& values) {
            m_values[i] = values;
            if (!m_subscribing)
                valuesChanged();
        }));
    }
    m_subscribing = false;
    valuesChanged();
}

Subscription LibraryLayerStatus::subscribeSelectionMap(std::function<void(const SelectionMap&)> fn)
{
    return m_selectionMap.subscribe(std::move(fn));
}

void LibraryLayerStatus::valuesChanged()
{
    std::vector<std::pair<control::LayerID, control::LayerValues>> layers;
    for (std::size_t i = 0; i < m_values.size(); ++i)
        layers.emplace_back(control::kLayerIDs[i], m_values[i].value_or(control::zeroLayerValues()));
    SelectionMap map = buildSelectionMap(layers);
    // Equal maps are dropped here, before the throttle, so an unchanged selection schedules no
    // publish.
    if (m_lastBuilt == map)
        return;
    m_lastBuilt = map;
    m_latest = std::move(map);
    m_throttle.request();
}

SelectionMap LibraryLayerStatus::buildSelectionMap(
    const std::vector<std::pair<control::LayerID, control::LayerValues>>& layers)
{
    SelectionMap map;
    for (const auto& [layer, values] : layers) {
        const auto selected = control::valueOf(values, control::LayerChannel::librarySelect);
        if (selected == 0)
            continue;
        // Example: l1 and l3 both selecting 7, with only l3's intensity not 0, give map[7] = {l1
        // inactive, l3 active}.
        map[selected].push_back({layer, control::valueOf(values, control::LayerChannel::intensity) != 0});
    }
    return map;
}

}  // namespace kel::library
