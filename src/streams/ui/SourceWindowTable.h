#pragma once

#include "platform/ui/BringToFront.h"
#include "streams/ui/SourceWindowPlacement.h"

#include <QPointer>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

namespace kel::streams::ui {

// The open source windows of one protocol, at most one per slot: what both
// presenters keep. `Window` is a window controller with an `onClose` hook.
//
// A closed window leaves the table at once but is deleted by Qt later; at
// quit that deferred delete can come after the presenter and the editing
// seam are gone, so closed windows are kept too and deleted with the table.
//
// GUI thread only.
template <typename Window>
class SourceWindowTable {
public:
    SourceWindowTable() = default;
    SourceWindowTable(const SourceWindowTable&) = delete;
    SourceWindowTable& operator=(const SourceWindowTable&) = delete;

    ~SourceWindowTable()
    {
        // Take the table first: closing must not edit it under our feet.
        auto open = std::exchange(m_open, {});
        for (auto& [slot, window] : open)
            if (window)
                window->onClose = nullptr;
        for (auto& [slot, window] : open) {
            if (!window)
                continue;
            window->close();
            delete window.data();
        }
        for (auto& closed : m_closing)
            delete closed.data();
    }

    // Brings the slot's open window to the front, or makes one with `make`
    // and shows it centred.
    template <typename Make>
    void present(int slot, Make&& make)
    {
        if (auto* open = window(slot)) {
            bringToFront(*open);
            return;
        }
        Window* window = make();
        window->onClose = [this, slot] {
            std::erase_if(m_closing, [](const auto& closed) { return closed.isNull(); });
            if (auto closed = m_open.extract(slot))
                m_closing.push_back(closed.mapped());
        };
        m_open[slot] = window;
        showCentred(*window);
    }

    // The open window of a slot, or null.
    Window* window(int slot) const
    {
        const auto it = m_open.find(slot);
        return it == m_open.end() ? nullptr : it->second.data();
    }

private:
    std::map<int, QPointer<Window>> m_open;
    std::vector<QPointer<Window>> m_closing;
};

}  // namespace kel::streams::ui
