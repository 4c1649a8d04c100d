/*
 * Maps each identifier to a factory and a QPointer to its live window. open() makes a window only
 * when that pointer is null, both before the first open and after a closed window has deleted
 * itself.
 */
#include "app/WindowRegistry.h"

#include "platform/Log.h"
#include "platform/ui/BringToFront.h"

namespace kel::app {

namespace {
const auto appLog = kel::logger();
}

WindowRegistry::~WindowRegistry()
{
    destroyAll();
}

void WindowRegistry::declare(const std::string& id, Factory factory)
{
    // Declaring again replaces only the factory; a live window stays.
    m_entries[id].factory = std::move(factory);
}

QWidget* WindowRegistry::open(const std::string& id)
{
    const auto found = m_entries.find(id);
    if (found == m_entries.end()) {
        appLog->error("No window is declared under \"{}\"", id);
        return nullptr;
    }
    Entry& entry = found->second;
    if (!entry.window) {
        QWidget* window = entry.factory();
        // Deleted on close, which nulls the QPointer so the next open builds a fresh window.
        window->setAttribute(Qt::WA_DeleteOnClose);
        entry.window = window;
    }
    QWidget* window = entry.window;
    bringToFront(*window);
    return window;
}

QWidget* WindowRegistry::window(const std::string& id) const
{
    const auto found = m_entries.find(id);
    return found == m_entries.end() ? nullptr : found->second.window.data();
}

void WindowRegistry::destroyAll()
{
    for (auto& [id, entry] : m_entries)
        delete entry.window.data();
}

}  // namespace kel::app
