#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <string>

namespace kel::app {

// The application's single-instance top-level windows by identifier
// ("output", "library", "settings", "about"). open() makes a window from its factory
// when none is open, then brings it to the front: un-minimised, shown, raised
// and activated. Windows are destroyed when closed and made anew, at their
// default size, on the next open. GUI thread only; owned by KelvarinApp.
class WindowRegistry {
public:
    using Factory = std::function<QWidget*()>;

    WindowRegistry() = default;
    ~WindowRegistry();
    WindowRegistry(const WindowRegistry&) = delete;
    WindowRegistry& operator=(const WindowRegistry&) = delete;

    // The factory returns a new top-level widget; the registry sets
    // WA_DeleteOnClose on it.
    void declare(const std::string& id, Factory factory);

    // The open window; null for an identifier never declared.
    QWidget* open(const std::string& id);

    // The window currently alive under `id`, or null.
    QWidget* window(const std::string& id) const;

    // Destroys every window still alive (used at shutdown).
    void destroyAll();

private:
    struct Entry {
        Factory factory;
        QPointer<QWidget> window;
    };
    std::map<std::string, Entry> m_entries;
};

}  // namespace kel::app
