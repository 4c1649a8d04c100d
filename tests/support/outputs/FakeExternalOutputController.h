#pragma once

#include "preferences/AppPreferences.h"
#include "rendering/model/ExternalOutputControlling.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace kel::test {

// An external output controller without screens or windows: the test sets
// the display list; each refresh is recorded with the value
// `preferredExternalDisplayID` holds at that moment and selects the
// preferred display when it is listed, none otherwise. Main thread only.
class FakeExternalOutputController final : public rendering::ExternalOutputControlling {
public:
    explicit FakeExternalOutputController(preferences::AppPreferences& preferences)
        : m_preferences(preferences)
    {
    }

    Observable<std::vector<rendering::ExternalDisplayDescriptor>>& externalDisplays() override { return m_displays; }
    Observable<std::optional<std::uint32_t>>& selectedDisplayID() override { return m_selected; }

    std::optional<rendering::ExternalDisplayDescriptor> selectedDisplay() override
    {
        if (!m_selected.get())
            return std::nullopt;
        for (const auto& display : m_displays.get())
            if (display.id == *m_selected.get())
                return display;
        return std::nullopt;
    }

    void refreshExternalDisplays() override
    {
        const auto preferred = m_preferences.preferredExternalDisplayID.get();
        refreshes.push_back(preferred);
        std::optional<std::uint32_t> selected;
        for (const auto& display : m_displays.get())
            if (preferred && display.id == *preferred)
                selected = preferred;
        if (selected != m_selected.get())
            m_selected.set(selected);
    }

    // Publishes a new list (as a screen change would) without refreshing.
    void setDisplays(std::vector<rendering::ExternalDisplayDescriptor> displays)
    {
        if (displays != m_displays.get())
            m_displays.set(std::move(displays));
    }

    // The preferred identifier at each refresh, in order.
    std::vector<std::optional<std::uint32_t>> refreshes;

private:
    preferences::AppPreferences& m_preferences;
    Observable<std::vector<rendering::ExternalDisplayDescriptor>> m_displays;
    Observable<std::optional<std::uint32_t>> m_selected;
};

}  // namespace kel::test
